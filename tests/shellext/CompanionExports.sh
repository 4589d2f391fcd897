#!/usr/bin/env bash
# The 32-bit companion is never loaded by the program, only started through
# rundll32, so its form is checked here: a 32-bit library exporting, under
# their plain names, the eight entry points, the rundll32 forms and the COM
# server's two.
# Usage: CompanionExports.sh <TarvExt1.dll>
set -u
dll=$1
failures=0
checks=0
table=$(i686-w64-mingw32-objdump -p "$dll" 2>/dev/null)
check() {
  checks=$((checks + 1))
  grep -qE "$1" <<<"$table" || { echo "FAIL: $2"; failures=$((failures + 1)); }
}
check 'file format pei-i386' "not a 32-bit library"
for name in SetAdminMode IsRegistServer GetMenuFlags SetMenuFlags DllRegisterServer \
  DllUnregisterServer DllRegisterServerUser DllUnregisterServerUser DllRegisterServerW \
  DllUnregisterServerW DllRegisterServerUserW DllUnregisterServerUserW DllGetClassObject \
  DllCanUnloadNow; do
  check "^\s+\[ *[0-9]+\] $name\$" "no export named $name"
done
echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
