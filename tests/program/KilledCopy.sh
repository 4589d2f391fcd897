#!/usr/bin/env bash
# Copies killed in the middle of a large file: the Wine process of Tarvonex.exe
# is killed while the file is half written, then every overwrite mode runs over
# what was left and must end with the destination identical to the source.
# Usage: KilledCopy.sh <Tarvonex.exe> <build folder> [rounds]
set -u
exe=$1
export TX_BUILD=$(cd "$2" && pwd)
rounds=${3:-1}
cases_kind=killed
. "$(dirname "${BASH_SOURCE[0]}")/CaseSupport.sh"
# No wineserver -k here: other tests share the prefix and run beside this one.
trap 'rm -rf "$root"' EXIT

size=$((48 * 1024 * 1024))
mkdir -p "$root/app" "$root/src"
cp "$exe" "$root/app/"
printf '[main]\r\nini_version=2\r\n' >"$root/app/Tarvonex2.ini"
head -c $size /dev/urandom >"$root/src/big.bin"
printf 'small' >"$root/src/small.txt"
src_arg="$(win "$root/src")\\"

allocated() { echo $(($(stat -c '%b * %B' "$1" 2>/dev/null || echo 0))); }

# Starts a slowed-down copy into $root/dst and kills it once the large file is
# partly on disk. The writer sizes a new file before writing it, so progress is
# what the destination has allocated, not its length. Returns 1 when the copy
# ended before it could be killed.
copy_and_kill()
{
  local extra=$1 target=$root/dst/big.bin pid waited=0
  rm -rf "$root/dst"
  cd "$root" || return 1
  # shellcheck disable=SC2086
  wine app/Tarvonex.exe /no_ui /cmd=force_copy /bufsize=64 /speed=1 $extra "$src_arg" \
    "/to=$(win "$root/dst")" >"$root/kill-out.txt" 2>&1 </dev/null &
  pid=$!
  cd - >/dev/null || return 1
  # Any state between the first data and the last is a kill in mid-file; the
  # window is wide because a loaded machine may let a poll see big steps.
  local low=$((1024 * 1024)) high=$((size - 1024 * 1024))
  while kill -0 "$pid" 2>/dev/null; do
    local now
    now=$(allocated "$target")
    if [ "$now" -ge $low ] && [ "$now" -le $high ]; then
      # The process that "wine" started is Tarvonex.exe itself.
      grep -q 'Tarvonex.exe' "/proc/$pid/cmdline" 2>/dev/null || { fail "pid $pid is not Tarvonex.exe"; return 1; }
      kill -KILL "$pid"
      wait "$pid" 2>/dev/null
      return 0
    fi
    waited=$((waited + 1))
    [ $waited -gt 6000 ] && { kill -KILL "$pid"; fail "the copy made no progress"; return 1; }
    sleep 0.02
  done
  wait "$pid" 2>/dev/null
  fail "the copy ended before it was killed"
  return 1
}

for round in $(seq "$rounds"); do
  for mode in update noexist_only diff force_copy sync "update /verify"; do
    case_name="$mode, round $round"
    extra=""
    [[ "$mode" == *" /verify" ]] && extra=/verify
    copy_and_kill "$extra" || continue
    # What a kill leaves must look like a finished copy to size and time alone,
    # or this case shows nothing.
    if [ "$(stat -c %s "$root/dst/big.bin")" != $size ] || cmp -s "$root/src/big.bin" "$root/dst/big.bin"; then
      echo "note [$case_name]: the killed copy is not a full-size corrupt file"
    fi
    (cd "$root" && wine app/Tarvonex.exe /no_ui "/cmd=${mode%% *}" $extra "$src_arg" \
      "/to=$(win "$root/dst")" >"$root/out.txt" 2>&1 </dev/null)
    rc=$?
    [ $rc = 0 ] || fail "exit code $rc after the kill"
    cmp -s "$root/src/big.bin" "$root/dst/big.bin" || fail "big.bin differs from the source"
    cmp -s "$root/src/small.txt" "$root/dst/small.txt" || fail "small.txt differs from the source"
  done
done

[ $failures = 0 ] && echo "killed copies: all passed" || echo "killed copies: $failures failed"
[ $failures = 0 ]
