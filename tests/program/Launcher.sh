#!/usr/bin/env bash
# The program as a Linux user meets it: every case runs ./tarvonex itself,
# headless, on a build folder of its own (the program copied into it, so its
# settings and run log are the case's) that shares the prefix and the Wine
# server of the real build. The copies are current, so the launcher's stamp
# says no build is due.
# Usage: Launcher.sh <Tarvonex.exe> <build folder>
set -u
exe=$1
build=$2
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export TX_BUILD=$build
cases_kind=launcher
. "$repo/tests/program/CaseSupport.sh"
export WINEPREFIX
unset DISPLAY

# A case folder, in place of the shared one: its build folder with the program
# and a settings file ([main] keys), and a working folder in which the
# launcher is started.
new_case()
{
  case_name=$1
  dir=$root/$1
  mkdir -p "$dir/build/bin" "$dir/work"
  cp "$exe" "$dir/build/bin/"
  ln -s "$TX_TMP" "$dir/build/tmp"
  touch "$dir/build/.tx-launcher-built"
  shift
  { printf '[main]\r\nini_version=2\r\n'; for key in "$@"; do printf '%s\r\n' "$key"; done; } \
    >"$dir/build/bin/Tarvonex2.ini"
  log=$dir/build/bin/Tarvonex.log
}

# Runs the launcher in the case's working folder; its output (both streams)
# goes to out.txt without carriage returns.
launch()
{
  (cd "$dir/work" && TX_BUILD=$dir/build "$repo/tarvonex" "$@" >"$dir/out.raw" 2>&1 </dev/null)
  rc=$?
  tr -d '\r' <"$dir/out.raw" >"$dir/out.txt"
}

make_tree()
{
  mkdir -p "$1/sub/deep"
  printf 'alpha' >"$1/a.txt"
  head -c 300000 /dev/urandom >"$1/sub/b.bin"
  printf 'gamma' >"$1/sub/deep/c.txt"
}

# The number after a run-log label, e.g. count "전체 파일  = " gives N of "N (D)".
count_after()
{
  tr -d '\r' <"$2" | grep -a -- "$1" | tail -1 | sed "s/^.*$1//" | grep -o '^[0-9,]*' | tr -d ,
}

# ---- without a screen, a command that needs the window explains itself
new_case no_screen
make_tree "$dir/work/src"
while IFS='|' read -r args expected; do
  eval "set -- $args"
  launch "$@"
  expect_rc 255
  expect_in "$dir/out.txt" "$expected"
  expect_in "$dir/out.txt" "Usage: tarvonex.exe"
done <<'EOF'
|실행할 것이 없고
/no_ui src|창을 보여 줄 화면이 없습니다
src|창을 보여 줄 화면이 없습니다
/no_ui /no_exec src /to=dst|창을 보여 줄 화면이 없습니다
EOF
[ ! -e "$dir/work/dst" ] || fail "/no_exec made the destination"

# ---- help, in the interface language
new_case help
for args in --help -h /h "/?" "/? /no_ui" "/H"; do
  launch $args
  expect_rc 0
  expect_in "$dir/out.txt" "Usage: tarvonex.exe"
  expect_in "$dir/out.txt" "종료 코드"
done
new_case help_english lcid=1033
launch --help
expect_rc 0
expect_in "$dir/out.txt" "Exit code: 0"

# ---- paths: relative ones as typed, a trailing slash kept, switch values and
# job texts untouched
new_case paths
make_tree "$dir/work/src"
launch /no_ui /filelog=FALSE src/ /to=./out/
expect_rc 0
same_tree "$dir/work/src" "$dir/work/out/src"
[ ! -e "$dir/work/FALSE" ] || fail "/filelog=FALSE made a file named FALSE"
[ ! -d "$dir/build/bin/로그" ] || fail "/filelog=FALSE wrote a file log"
expect_in "$dir/out.txt" "<소스>    $(win "$dir/work/src")\\"
launch /no_ui /filelog=TRUE src /to=out2
expect_rc 0
same_tree "$dir/work/src" "$dir/work/out2"
[ ! -e "$dir/work/TRUE" ] || fail "/filelog=TRUE made a file named TRUE"
generated=$(ls "$dir/build/bin/로그/"*.log 2>/dev/null | head -1)
[ -n "$generated" ] && grep -qa "c.txt" "$generated" || fail "/filelog=TRUE wrote no generated file log"

new_case test_write test_mode=1
launch /cmd=test /no_ui "w=64K,1,3" /to=out/
expect_rc 0
[ "$(find "$dir/work/out" -type f 2>/dev/null | wc -l)" -ge 1 ] || fail "the test write made no files"
grep -qx '<소스>    w=64K,1,3' <(tr -d '\r' <"$log") || fail "the job text reached the program as $(grep -a '<소스>' "$log")"

# A run that only wrote an error text does not end with 0.
new_case error_text
launch /no_ui missing /to=out
expect_rc 255
expect_in "$dir/out.txt" "FindFirstFileEx("

# ---- four launchers at once copy four trees; none ends another's program
new_case four
for n in 1 2 3 4; do
  make_tree "$dir/work/src$n"
  head -c 8000000 /dev/urandom >"$dir/work/src$n/large.bin"
done
for n in 1 2 3 4; do
  (cd "$dir/work" && TX_BUILD=$dir/build "$repo/tarvonex" /no_ui /speed=5 "src$n" "/to=dst$n" \
    >"$dir/out$n.txt" 2>&1 </dev/null; echo $? >"$dir/rc$n") &
done
wait
for n in 1 2 3 4; do
  [ "$(cat "$dir/rc$n")" = 0 ] || fail "launcher $n ended with $(cat "$dir/rc$n"): $(head -3 "$dir/out$n.txt")"
  same_tree "$dir/work/src$n" "$dir/work/dst$n"
done
[ "$(grep -ac "결과 :" "$log")" = 4 ] || fail "the run log holds $(grep -ac "결과 :" "$log") blocks"

# ---- a program killed from outside ends its launcher with a message
new_case killed
mkdir -p "$dir/work/src"
head -c 30000000 /dev/urandom >"$dir/work/src/large.bin"
(cd "$dir/work" && TX_BUILD=$dir/build exec "$repo/tarvonex" /no_ui /speed=1 src /to=dst \
  >"$dir/out.raw" 2>&1 </dev/null) &
launcher=$!
program=""
for _ in $(seq 1 300); do
  program=$(pgrep -P "$launcher" -f 'Tarvonex.exe' | head -1)
  [ -n "$program" ] && [ -e "$dir/work/dst/large.bin" ] && break
  sleep 0.1
done
if [ -z "$program" ]; then
  fail "the program did not start"
  kill "$launcher" 2>/dev/null
fi
kill -KILL "$program" 2>/dev/null
wait "$launcher"
rc=$?
tr -d '\r' <"$dir/out.raw" >"$dir/out.txt"
[ "$rc" != 0 ] && [ "$rc" != 255 ] || fail "a killed program gave the launcher exit code $rc"
expect_in "$dir/out.txt" "tarvonex: the program was killed"

# ---- the progress line: rewritten in place on a terminal, absent in a pipe
# The displays refresh every 250 ms (infoSpan 0), so a throttled run of a few
# seconds shows many updates.
new_case progress infoSpan=0
mkdir -p "$dir/work/src"
for n in 1 2 3 4 5 6 7 8; do head -c 2000000 /dev/urandom >"$dir/work/src/f$n.bin"; done
(cd "$dir/work" && TX_BUILD=$dir/build script -qefc "$repo/tarvonex /no_ui /speed=1 /disk_mode=diff src /to=dst" \
  /dev/null >"$dir/tty.raw" 2>&1 </dev/null)
rc=$?
expect_rc 0
same_tree "$dir/work/src" "$dir/work/dst"
# Every update rewrites the line with the files, the bytes read and written.
updates=$(grep -ao '파일 [0-9,]* ([0-9,]*)  읽기 [0-9.,]* MiB  쓰기 [0-9.,]* MiB' "$dir/tty.raw" |
  sed 's/[^0-9. ]//g; s/  */ /g' | uniq)
[ "$(echo "$updates" | grep -c .)" -ge 3 ] ||
  fail "the terminal saw $(echo "$updates" | grep -c .) distinct updates: $updates"
for column in 1 3 4; do
  values=$(echo "$updates" | awk -v c=$column '{print $c}')
  [ "$values" = "$(echo "$values" | sort -g)" ] || fail "column $column does not grow: $values"
done
tr -d '\r' <"$dir/tty.raw" | grep -qa "결과 :" || fail "the terminal lacks the summary"
rm -rf "$dir/work/dst"
(cd "$dir/work" && TX_BUILD=$dir/build "$repo/tarvonex" /no_ui /speed=1 src /to=dst 2>&1 | cat \
  >"$dir/pipe.raw")
grep -qa '파일 [0-9]' "$dir/pipe.raw" && fail "the progress line went into a pipe"
grep -qa "결과 :" "$dir/pipe.raw" || fail "the pipe lacks the summary"

# ---- the report: counts as in the run log, the failing file named, valid JSON
new_case report
mkdir -p "$dir/work/src" "$dir/work/dst/fail.txt"
printf 'copy me' >"$dir/work/src/new.txt"
printf 'same' >"$dir/work/src/same.txt"
cp -p "$dir/work/src/same.txt" "$dir/work/dst/same.txt"
printf 'blocked' >"$dir/work/src/fail.txt"
printf 'filtered' >"$dir/work/src/drop.tmp"
launch /no_ui /exclude=*.tmp /report=report.json src /to=dst
expect_rc 255
report=$dir/work/report.json
if python3 -m json.tool "$report" >/dev/null 2>&1; then
  field() { python3 -c "import json,sys; r=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))" "$report" "$1"; }
  [ "$(field 'r["counters"]["writeFiles"]')" = "$(count_after "전체 파일  = " "$log")" ] ||
    fail "written files differ from the run log"
  [ "$(field 'r["counters"]["skipFiles"]')" = "$(count_after "건너뛴 파일 = " "$log")" ] ||
    fail "skipped files differ from the run log"
  [ "$(field 'r["counters"]["errFiles"]')" = "$(count_after "(오류 파일: " "$log")" ] ||
    fail "error files differ from the run log"
  [ "$(field 'r["counters"]["errFiles"]')" = 1 ] || fail "the report counts $(field 'r["counters"]["errFiles"]') error files"
  [ "$(field 'r["counters"]["skipFiles"]')" = 1 ] || fail "the report counts $(field 'r["counters"]["skipFiles"]') skipped files"
  [ "$(field 'any(e["path"].endswith("fail.txt") and e["operation"] for e in r["errors"])')" = True ] ||
    fail "the errors do not name fail.txt: $(field 'r["errors"]')"
  [ "$(field 'r["result"]')" = errors ] || fail "result $(field 'r["result"]')"
  [ "$(field 'r["exitCode"]')" = -1 ] || fail "exit code in the report $(field 'r["exitCode"]')"
  [ "$(field 'r["exclude"]')" = "*.tmp" ] || fail "exclude $(field 'r["exclude"]')"
  [ "$(field 'r["mode"]')" = diff ] || fail "mode $(field 'r["mode"]')"
else
  fail "no valid JSON report: $(head -c 300 "$report" 2>/dev/null)"
fi

# ---- hard links on the Linux volume: copy, move and with verification
for variant in copy move verify; do
  new_case "links_$variant"
  mkdir -p "$dir/work/src"
  printf 'shared data' >"$dir/work/src/a.bin"
  ln "$dir/work/src/a.bin" "$dir/work/src/b.bin"
  case $variant in
  copy) options=() ;;
  move) options=(/cmd=move) ;;
  verify) options=(/verify) ;;
  esac
  launch /no_ui /linkdest "${options[@]}" src /to=dst
  expect_rc 0
  [ "$(stat -c %h "$dir/work/dst/a.bin" 2>/dev/null)" = 2 ] ||
    fail "a.bin has $(stat -c %h "$dir/work/dst/a.bin" 2>/dev/null) names at the destination"
  [ "$(stat -c %i "$dir/work/dst/a.bin")" = "$(stat -c %i "$dir/work/dst/b.bin" 2>/dev/null)" ] ||
    fail "a.bin and b.bin are two files"
  expect_in "$log" "전체 파일  = 1/1 ("
  [ "$variant" != move ] || [ ! -e "$dir/work/src/a.bin" ] || fail "the move left its source"
done

# ---- on a desktop (Xvfb) the window appears; the prefix is this case's own,
# kept in the build folder like the main one, so its driver can change
new_case desktop
desktop_prefix=$build/launcher-desktop-prefix
. "$repo/scripts/wine-display"
stop_desktop()
{
  WINEPREFIX=$desktop_prefix wineserver -k >/dev/null 2>&1
  WINEPREFIX=$desktop_prefix wineserver -w >/dev/null 2>&1
  tx_xvfb_stop
}
if tx_xvfb_start; then
  trap stop_desktop EXIT
  (cd "$dir/work" && WINEPREFIX=$desktop_prefix TX_BUILD=$dir/build "$repo/tarvonex" \
    >"$dir/out.raw" 2>&1 </dev/null) &
  shown=""
  for _ in $(seq 1 1200); do
    shown=$(xwininfo -root -tree 2>/dev/null | grep -a '"Tarvonex ')
    [ -n "$shown" ] && break
    sleep 0.1
  done
  [ -n "$shown" ] || fail "no window appeared: $(head -3 "$dir/out.raw")"
  [ "$(cat "$desktop_prefix/.tx-display" 2>/dev/null)" = x11 ] || fail "the prefix is not on X11"
  # A windowless copy on the desktop runs beside the window, on the same server.
  make_tree "$dir/work/src"
  WINEPREFIX=$desktop_prefix launch /no_ui src /to=dst
  expect_rc 0
  same_tree "$dir/work/src" "$dir/work/dst"
  stop_desktop
  trap - EXIT
  # Without the display, once the prefix is idle, it goes back to the null driver.
  (unset DISPLAY; WINEPREFIX=$desktop_prefix launch --help)
  [ "$(cat "$desktop_prefix/.tx-display" 2>/dev/null)" = null ] || fail "the prefix stayed on X11"
  WINEPREFIX=$desktop_prefix wineserver -k >/dev/null 2>&1
else
  fail "Xvfb did not start"
fi

finish_cases "all launcher cases passed"
