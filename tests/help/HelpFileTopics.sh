#!/usr/bin/env bash
# The compiled help file holds both pages, and each page holds every topic
# anchor that the program opens: the fixed list below and every "#topic"
# literal of the program's sources, so that a new help button cannot point
# at a topic the file lacks.
# Usage: HelpFileTopics.sh <Tarvonex.chm> <source root>
set -u
chm=$(realpath "$1")
src=$2
failures=0
checks=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { checks=$((checks + 1)); "$@"; }

[ -s "$chm" ] || { echo "FAIL: no help file at $chm"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

listing=$(chmls -n list "$chm" 2>/dev/null)
topics="usage filter job finact shellcancel setting_default setting_io setting_physical
  setting_parallel setting_copyopt setting_del setting_log setting_shell setting_tray setting_misc"
topics="$topics $(grep -rhoE 'L"#[a-z_]+"' "$src/ui" "$src/run" "$src/shellext" "$src/apps" 2>/dev/null |
  sed -E 's/L"#([a-z_]+)"/\1/')"
topics=$(printf '%s\n' $topics | sort -u)

# The page names string 55 gives in each language.
for page in tarvonex.htm tarvonex_eng.htm; do
  grep -qx "/$page" <<<"$listing" || { fail "$page is not among the topics of the help file"; continue; }
  grep -qiF "doc\\\\tarvonex.chm::/$page" "$src"/ui/Resources.*.rc || fail "string 55 names no $page"
  (cd "$work" && chmls extract "$chm" "/$page" "$page" >/dev/null 2>&1)
  [ -s "$work/$page" ] || { fail "$page cannot be extracted"; continue; }
  for topic in $topics; do
    check grep -q "name=\"$topic\"" "$work/$page" || fail "$page lacks the topic #$topic"
  done
done

echo "$((checks - failures > 0 ? checks - failures : 0)) passed, $failures failed"
[ "$failures" -eq 0 ]
