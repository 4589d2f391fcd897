#!/usr/bin/env bash
# Windowless runs given input that once crashed or hung the program: filter
# options that made it fault on exit, and settings that suspended a run nobody
# could resume, waited for a run slot that never came or asked for a buffer
# that cannot exist. Each run must end on its own, copy the file and, where a
# setting was replaced, say so in the run log.
# Usage: BadInput.sh <Tarvonex.exe> <build folder>
set -u
exe=$1
export TX_BUILD=$(cd "$2" && pwd)
cases_kind=badinput
. "$(dirname "${BASH_SOURCE[0]}")/CaseSupport.sh"
# No wineserver -k here: other tests share the prefix and run beside this one.
trap 'rm -rf "$root"' EXIT

# run <settings lines separated by "|"> <log text expected or ""> <options...>
run_case()
{
  local settings=$1 expected=$2
  shift 2
  local dir=$root/$case_number
  case_number=$((case_number + 1))
  mkdir -p "$dir/app" "$dir/src"
  cp "$exe" "$dir/app/"
  { printf '[main]\r\nini_version=2\r\n'; tr '|' '\n' <<<"$settings" | sed 's/$/\r/'; } \
    >"$dir/app/Tarvonex2.ini"
  printf 'payload' >"$dir/src/a.txt"
  (cd "$dir" && timeout -k 5 60 wine app/Tarvonex.exe /no_ui "$@" "$(win "$dir/src")\\" \
    "/to=$(win "$dir/dst")" >"$dir/out.txt" 2>&1 </dev/null)
  local rc=$?
  [ $rc = 124 ] || [ $rc = 137 ] && { fail "the run did not end"; return; }
  grep -q 'Unhandled' "$dir/out.txt" && fail "the program crashed: $(grep -m1 Unhandled "$dir/out.txt")"
  [ $rc = 0 ] || fail "exit code $rc"
  [ "$want_copy" = 0 ] || [ "$(cat "$dir/dst/a.txt" 2>/dev/null)" = payload ] ||
    fail "a.txt was not copied"
  [ -z "$expected" ] || grep -qF -- "$expected" "$dir/app/Tarvonex.log" ||
    fail "the run log lacks '$expected'"
}

case_number=0
# The pattern matches no file here: these runs only have to end well.
want_copy=0
nasty='>>auaa |?b\.;|!;ü!!<u:<>u1*ü/-?-s>|."üb?us/\ü?"s<>^:?!as:-1".|||1"b/u?ü 1a1b>;a| ü//^-a!|<;"|\"] a'
case_name="two include options, the second one nasty"
run_case "" "" /cmd=force_copy '/include=*' "/include=$nasty"
case_name="an exclude option, then the nasty include"
run_case "" "" /cmd=force_copy '/exclude=*' "/include=$nasty"

want_copy=1
while IFS=';' read -r name settings options expected; do
  case_name=$name
  # shellcheck disable=SC2086
  run_case "$settings" "$expected" /cmd=diff $options
done <<'EOF'
suspended speed level;speed_level=0;;starts at full speed, not suspended
suspended on the command line;;/speed=suspend;starts at full speed, not suspended
run limit of 0;max_runnum=0;;Setting max_runnum=0 is below 1; 3 is used instead.
speed level out of range;speed_level=-7;;Setting speed_level=-7 is outside 0..11
request count of 0 and below;max_ovlnum2=-5|max_ovlnum=-1;;Setting max_ovlnum2=-5 is below 1; 20 is used instead.
a history too long to hold;max_history=99999999999999999999999;;Setting max_history=2147483647 is outside 0..1000; 10 is used instead.
a buffer that cannot be allocated;bufsize=2000000000;;A buffer of 2000000000 MB (bufsize) cannot be allocated; 256 MB is used.
EOF

[ $failures = 0 ] && echo "bad input: all passed" || echo "bad input: $failures failed"
[ $failures = 0 ]
