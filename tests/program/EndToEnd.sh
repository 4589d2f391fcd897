#!/usr/bin/env bash
# Whole-program runs of Tarvonex.exe under Wine: every case copies the program
# into a folder of its own (so its settings and run log live beside it), runs
# it with "/no_ui" and checks the exit code, the trees and the logs.
# Usage: EndToEnd.sh <Tarvonex.exe> <build folder>
set -u
exe=$1
export TX_BUILD=$2
. "$(dirname "${BASH_SOURCE[0]}")/CaseSupport.sh"

make_tree()
{
  mkdir -p "$1/sub/deep" "$1/empty"
  printf 'alpha' >"$1/a.txt"
  head -c 300000 /dev/urandom >"$1/sub/b.bin"
  printf 'gamma' >"$1/sub/deep/c.txt"
}

# ---- a clean copy: tree, exit code and the run-log block
new_case copy
make_tree "$dir/src"
run /cmd=diff "$(win "$dir/src")\\" "/to=$(win "$dir/dst")"
expect_rc 0
same_tree "$dir/src" "$dir/dst"
for text in "=================================================" "(NoUI))" "초에 시작" \
  "<소스>    $(win "$dir/src")\\" "<대상>    $(win "$dir/dst")" "<명령>" " 오류 없음" \
  "전체 쓰기  = 0.3 MiB" "전체 파일  = 3 (" "결과 :   (오류 파일: 0/ 오류 폴더: 0)"; do
  expect_in "$log" "$text"
done

# ---- the overwrite rules of the copy modes over an existing destination:
# a.txt is newer in the source, n.txt newer in the destination, m.txt missing.
while read -r mode a n; do
  new_case "mode_$mode"
  mkdir -p "$dir/src" "$dir/dst"
  printf 'new-a' >"$dir/src/a.txt" && touch -d '2024-01-01' "$dir/src/a.txt"
  printf 'source-n' >"$dir/src/n.txt" && touch -d '2022-01-01' "$dir/src/n.txt"
  printf 'new-m' >"$dir/src/m.txt"
  printf 'old-a' >"$dir/dst/a.txt" && touch -d '2020-01-01' "$dir/dst/a.txt"
  printf 'destination-n' >"$dir/dst/n.txt" && touch -d '2025-01-01' "$dir/dst/n.txt"
  run "/cmd=$mode" "$(win "$dir/src")\\" "/to=$(win "$dir/dst")"
  expect_rc 0
  expect_file "$dir/dst/a.txt" "$a"
  expect_file "$dir/dst/n.txt" "$n"
  expect_file "$dir/dst/m.txt" new-m
  expect_in "$log" " 오류 없음"
done <<'EOF'
noexist_only old-a destination-n
update new-a destination-n
force_copy new-a source-n
diff new-a source-n
EOF

# ---- the other modes
new_case mode_sync
make_tree "$dir/src"
mkdir -p "$dir/dst/gone" && printf 'extra' >"$dir/dst/extra.txt"
run /cmd=sync "$(win "$dir/src")\\" "/to=$(win "$dir/dst")"
expect_rc 0
expect_absent "$dir/dst/extra.txt"
expect_absent "$dir/dst/gone"
same_tree "$dir/src" "$dir/dst"
expect_in "$log" "삭제 파일  = 1 ("

new_case mode_move
make_tree "$dir/src"
cp -r "$dir/src" "$dir/orig"
run /cmd=move "$(win "$dir/src")\\" "/to=$(win "$dir/dst")"
expect_rc 0
same_tree "$dir/orig" "$dir/dst"
expect_absent "$dir/src/a.txt"
expect_absent "$dir/src/sub/b.bin"

# ---- many small files: under Wine the program writes them in a helper, which
# is the program started again; its entry must serve as the helper, and no
# helper may outlive the run
new_case small_files
for d in $(seq 0 19); do
  mkdir -p "$dir/src/d$d"
  for f in $(seq 0 99); do printf 'file %d %d' "$d" "$f" >"$dir/src/d$d/f$f.txt"; done
done
run /cmd=force_copy "$(win "$dir/src")\\" "/to=$(win "$dir/dst")"
expect_rc 0
same_tree "$dir/src" "$dir/dst"
expect_in "$log" "전체 파일  = 2,000 ("
helpers=$(ps -eo args | grep -F -- "--tx-write-helper" | grep -F "$case_name" | grep -v grep)
[ -z "$helpers" ] || fail "a helper is still running: $helpers"

new_case mode_delete
make_tree "$dir/victim"
mkdir -p "$dir/keep" && printf 'k' >"$dir/keep/k.txt"
run /cmd=delete "$(win "$dir/victim")"
expect_rc 0
expect_absent "$dir/victim"
expect_file "$dir/keep/k.txt" k
expect_in "$log" "전체 삭제  ="

new_case mode_test test_mode=1
run /cmd=test "w=64K, 1, 3" "/to=$(win "$dir/dst")\\"
expect_rc 0
[ "$(find "$dir/dst" -type f | wc -l)" -ge 1 ] || fail "test write made no files"

# ---- filters
while read -r name option present absent; do
  new_case "filter_$name"
  make_tree "$dir/src"
  touch -d '2010-06-01' "$dir/src/a.txt"
  run "$option" "$(win "$dir/src")\\" "/to=$(win "$dir/dst")"
  expect_rc 0
  for file in ${present//,/ }; do [ -f "$dir/dst/$file" ] || fail "$file was not copied"; done
  for file in ${absent//,/ }; do expect_absent "$dir/dst/$file"; done
  [ "$name" = include ] && expect_in "$log" "<포함>    *.txt"
done <<'EOF'
include /include=*.txt a.txt,sub/deep/c.txt sub/b.bin
exclude /exclude=*.txt sub/b.bin a.txt,sub/deep/c.txt
min_size /min_size=100K sub/b.bin a.txt,sub/deep/c.txt
from_date /from_date=20200101 sub/b.bin,sub/deep/c.txt a.txt
EOF

new_case skip_empty_dir
make_tree "$dir/src"
run /skip_empty_dir /include=*.txt "$(win "$dir/src")\\" "/to=$(win "$dir/dst")"
expect_rc 0
[ -f "$dir/dst/sub/deep/c.txt" ] || fail "c.txt was not copied"
expect_absent "$dir/dst/empty"

# ---- source lists, narrow (UTF-8 with a byte-order mark) and wide
new_case srcfile
mkdir -p "$dir/one" "$dir/two"
printf 'first' >"$dir/one/f1.txt"
printf 'second' >"$dir/two/f2.txt"
printf '\xEF\xBB\xBF%s\r\n%s\r\n' "$(win "$dir/one")" "$(win "$dir/two")" >"$dir/list8.txt"
printf '%s\r\n%s' "$(win "$dir/one")" "$(win "$dir/two")" | iconv -f UTF-8 -t UTF-16LE |
  { printf '\xFF\xFE'; cat; } >"$dir/list16.txt"
run "/srcfile=$(win "$dir/list8.txt")" "/to=$(win "$dir/dst8")\\"
expect_rc 0
expect_file "$dir/dst8/one/f1.txt" first
expect_file "$dir/dst8/two/f2.txt" second
run "/srcfile_w=$(win "$dir/list16.txt")" "/to=$(win "$dir/dst16")\\"
expect_rc 0
same_tree "$dir/dst8" "$dir/dst16"

# ---- file logs, generated and named, and a run log elsewhere
new_case filelog
make_tree "$dir/src"
run /filelog "$(win "$dir/src")\\" "/to=$(win "$dir/dst")"
expect_rc 0
generated=$(ls "$dir/app/로그/"*.log 2>/dev/null | head -1)
[ -n "$generated" ] || fail "no file log in the 로그 folder"
[[ "$(basename "$generated")" =~ ^[0-9]{8}-[0-9]{6}-0\.log$ ]] || fail "file-log name $(basename "$generated")"
expect_in "$generated" "a.txt"
expect_in "$generated" "c.txt"
expect_in "$generated" "<소스>"
expect_in "$generated" "오류 없음"
run "/filelog=$(win "$dir/named.log")" "/logfile=$(win "$dir/other.log")" \
  "$(win "$dir/src")\\" "/to=$(win "$dir/dst2")"
expect_rc 0
expect_in "$dir/named.log" "b.bin"
expect_in "$dir/other.log" "파일 로그 $(win "$dir/named.log")"
expect_in "$dir/other.log" " 오류 없음"

# ---- the shell extension hands its arguments over standard input (UTF-16);
# flags: context menu, auto close, run in tray
new_case shell_ext
make_tree "$dir/src"
printf '/cmd=force_copy "%s\\" "/to=%s"' "$(win "$dir/src")" "$(win "$dir/dst")" |
  iconv -f UTF-8 -t UTF-16LE >"$dir/stdin.bin"
(cd "$dir" && wine app/Tarvonex.exe /no_ui /tx_shell_ext1=40180000 <"$dir/stdin.bin" \
  >"$dir/out.txt" 2>&1)
rc=$?
expect_rc 0
same_tree "$dir/src" "$dir/dst"
expect_in "$log" "<명령>    복사 (덮어쓰기)"

# ---- a saved job
new_case job
make_tree "$dir/src"
printf '[job_0]\r\ntitle=Nightly\r\nsrc=%s\\\r\ndst=%s\r\ncmd=force_copy\r\n' \
  "$(win "$dir/src")" "$(win "$dir/dst")" >>"$dir/app/Tarvonex2.ini"
run /job=nightly
expect_rc 0
same_tree "$dir/src" "$dir/dst"
expect_in "$log" "<JobName> Nightly"

# ---- run options that shape the run but not its result
new_case run_options
make_tree "$dir/src"
run /speed=5 /disk_mode=same /force_start /estimate "$(win "$dir/src")\\" "/to=$(win "$dir/dst")"
expect_rc 0
same_tree "$dir/src" "$dir/dst"

# ---- verification: every written file read back
new_case verify
make_tree "$dir/src"
run /verify "$(win "$dir/src")\\" "/to=$(win "$dir/dst")"
expect_rc 0
same_tree "$dir/src" "$dir/dst"
expect_in "$log" "(선택 검증  )"
expect_in "$log" "검증 파일  = 3"

# ---- rejected command lines and failed preparations end with -1
new_case rejected
mkdir -p "$dir/src" && printf 'x' >"$dir/src/x.txt"
printf '\xEF\xBB\xBF' >"$dir/bom.txt"
while IFS='|' read -r args logged; do
  eval "set -- $args"
  run "$@"
  expect_rc 255
  expect_in "$log" "$logged"
done <<EOF
/bogus|Illegal Command: /bogus is not recognized.
"$(win "$dir/src")" "/to=$(win "$dir/dst")" "$(win "$dir/src")"|Too few/many argument: Usage: tarvonex.exe
"/srcfile=$(win "$dir/bom.txt")" "/to=$(win "$dir/dst")"|Option error: Can't open: $(win "$dir/bom.txt")
"$(win "$dir/nothing-here")" "/to=$(win "$dir/dst")"|FindFirstFileEx(
EOF
# A windowless run started from a console tells that console as well.
(cd "$dir" && wine cmd /c 'app\Tarvonex.exe /no_ui /bogus' >"$dir/out.txt" 2>&1 </dev/null)
tr -d '\r' <"$dir/out.txt" | grep -qF "Tarvonex: Illegal Command: /bogus is not recognized." ||
  fail "the console lacks the rejected option: $(head -3 "$dir/out.txt")"

# The start (seconds since the epoch) and the whole seconds of every run-log
# block, one "start duration" line per block, in the order of the log.
block_times()
{
  local starts durations
  starts=$(tr -d '\r' <"$1" | grep -ao '[0-9]\{4\}/[0-9]\{2\}/[0-9]\{2\} [0-9:]\{8\}초에 시작' |
    sed 's/초에 시작//' | while read -r day time; do date -d "${day//\//-} $time" +%s; done)
  durations=$(tr -d '\r' <"$1" | grep -a '^합계 시간  = ' | sed 's/^.*= //' |
    while read -r value unit; do
      if [ "$unit" = sec ]; then
        echo "${value%.*}"
      else
        IFS=: read -r a b c <<<"$value"
        if [ -n "$c" ]; then echo $((10#$a * 3600 + 10#$b * 60 + 10#$c)); else echo $((10#$a * 60 + 10#$b)); fi
      fi
    done)
  paste -d ' ' <(echo "$starts") <(echo "$durations")
}

# ---- two instances at once with one run allowed: both finish, and the second
# really waited. A block's start is taken once its run was admitted; the later
# start must lie at or after the end of the earlier run, which a broken
# admission would miss by seconds, as the throttled runs take about three
# seconds each.
new_case two_instances max_runnum=1
make_tree "$dir/src"
head -c 100000000 /dev/urandom >"$dir/src/large.bin"
for n in 1 2; do
  (cd "$dir" && wine app/Tarvonex.exe /no_ui /speed=1 "$(win "$dir/src")\\" "/to=$(win "$dir/d$n")" \
    >"$dir/out$n.txt" 2>&1 </dev/null; echo $? >"$dir/rc$n") &
done
wait
[ "$(cat "$dir/rc1")" = 0 ] && [ "$(cat "$dir/rc2")" = 0 ] || fail "exit codes $(cat "$dir/rc1") $(cat "$dir/rc2")"
same_tree "$dir/src" "$dir/d1"
same_tree "$dir/src" "$dir/d2"
[ "$(grep -c "결과 :" "$log")" = 2 ] || fail "the run log holds $(grep -c "결과 :" "$log") blocks"
read -r first_start first_duration second_start second_duration <<<"$(block_times "$log" | sort -n | tr '\n' ' ')"
if [ -z "${second_duration:-}" ]; then
  fail "no start and duration in the run log's blocks"
elif [ "$first_duration" -lt 2 ]; then
  fail "the first run took only $first_duration s, too short to show a wait"
elif [ "$second_start" -lt $((first_start + first_duration)) ]; then
  fail "the runs overlapped: started at $first_start (for $first_duration s) and $second_start"
fi

finish_cases "all end-to-end cases passed"
