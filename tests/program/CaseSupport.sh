# Helpers of the whole-program tests: a case folder per case with its own copy
# of the program, a run of it with "/no_ui", and checks that count failures.
# Sourced after `exe` and TX_BUILD are set; the cases live under $root, a
# folder named after `cases_kind` when the script sets it.
. "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/wine-env"

root=$(mktemp -d "$TX_TMP/${cases_kind:-e2e}.XXXXXX")
failures=0
case_name=""

fail()
{
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

# A case folder with the program and an optional settings file ([main] keys).
new_case()
{
  case_name=$1
  dir=$root/$1
  mkdir -p "$dir/app"
  cp "$exe" "$dir/app/"
  shift
  { printf '[main]\r\nini_version=2\r\n'; for key in "$@"; do printf '%s\r\n' "$key"; done; } \
    >"$dir/app/Tarvonex2.ini"
  log=$dir/app/Tarvonex.log
}

win() { tx_windows_path "$1"; }

run()
{
  local attempt before
  for attempt in 1 2 3; do
    before=$(log_stamp)
    # A run that hangs (a FIFO opened for reading waits for a writer) ends here.
    (cd "$dir" && timeout 300 wine app/Tarvonex.exe /no_ui "$@" >"$dir/out.txt" 2>&1 </dev/null)
    rc=$?
    never_started "$before" || return 0
    echo "NOTE [$case_name]: Wine ended the program with $rc before it began (attempt $attempt)"
  done
}

log_stamp() { stat -c '%s %Y' "$log" 2>/dev/null; }

# The program ends with 0 or -1 and a fault leaves its exception log, so any
# other code with no output, no fault log and an untouched run log means that
# a loaded machine's Wine gave up before the program ran; the run is made
# again.
never_started()
{
  case $rc in 0 | 255 | 124) return 1 ;; esac
  [ ! -s "$dir/out.txt" ] && [ ! -e "$dir/app/tarvonex_exception.log" ] && [ "$(log_stamp)" = "$1" ]
}

expect_rc()
{
  [ "$rc" = "$1" ] || fail "exit code $rc, expected $1 ($(tr -d '\r' <"$dir/out.txt" | head -5))"
}

expect_in()
{
  grep -qF -- "$2" "$1" 2>/dev/null || fail "$(basename "$1") lacks '$2'"
}

expect_not_in()
{
  ! grep -qF -- "$2" "$1" 2>/dev/null || fail "$(basename "$1") holds '$2'"
}

expect_file()
{
  [ -f "$1" ] && [ "$(cat "$1")" = "$2" ] || fail "${1#$dir/} is '$(cat "$1" 2>/dev/null)', expected '$2'"
}

expect_absent() { [ ! -e "$1" ] || fail "${1#$dir/} exists"; }

same_tree() { diff -r "$1" "$2" >/dev/null || fail "trees differ: ${1#$dir/} ${2#$dir/}"; }

# Ends the script: the cases are removed when all passed, else kept to look at.
finish_cases()
{
  if [ "$failures" = 0 ]; then
    rm -rf "$root"
    echo "$1"
    exit 0
  fi
  echo "$failures failures; the cases are kept in $root"
  exit 1
}
