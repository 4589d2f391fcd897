#!/usr/bin/env bash
# End-to-end runs of the installer under Wine, all silent: a fresh install, an
# update over a running program, extraction, damaged and empty payloads and
# the uninstall with its batch file. The runs use a prefix of their own.
# Usage: SetupEndToEnd.sh <build folder> <source folder> <dialog driver>
set -u
export TX_BUILD=$1
src=$2
driver=$3
. "$src/scripts/wine-env"
bin=$TX_BUILD/bin
export WINEPREFIX=$TX_BUILD/wineprefix-setup

# The prefix is made once. Its user folders (Desktop and the like) start as
# links to the Linux home; they become plain folders of the prefix here.
(
  flock 9
  if [ ! -f "$WINEPREFIX/.tx-ready" ]; then
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    winecfg /v win10 >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -k || true
    wineserver -w || true
    for link in "$WINEPREFIX"/drive_c/users/*/*; do
      if [ -L "$link" ]; then rm -f "$link" && mkdir -p "$link"; fi
    done
    touch "$WINEPREFIX/.tx-ready"
  fi
) 9>"$TX_BUILD/wineprefix-setup.lock"
trap 'wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true' EXIT
# One server for the whole script: every wine command below meets it, instead
# of starting a new one while the last shuts down after an idle spell.
wineserver -p >/dev/null 2>&1 || true

user=$(ls "$WINEPREFIX/drive_c/users" | grep -v '^Public$' | head -1)
profile=$WINEPREFIX/drive_c/users/$user
desktop=$profile/Desktop
programs="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
for folder in "$desktop" "$programs"; do
  [ -d "$folder" ] && [ ! -L "$folder" ] || { echo "FAIL: $folder is not a folder of the prefix"; exit 1; }
done

root=$WINEPREFIX/drive_c/tx-setup-test
rm -rf "$root"
mkdir -p "$root/download"
failures=0
case_name=""

fail()
{
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

win() { tx_windows_path "$1"; }

# Runs a Windows program; its output lands in $out, its exit code in $rc.
out=$root/out.txt
run()
{
  wine "$@" >"$out" 2>&1 </dev/null
  rc=$?
}

expect_rc() { [ "$rc" = "$1" ] || fail "exit code $rc, expected $1 ($(tr -d '\r' <"$out" | head -3))"; }
expect_out() { tr -d '\r' <"$out" | grep -qF -- "$1" || fail "output lacks '$1': $(tr -d '\r' <"$out" | head -3)"; }
expect_absent() { [ ! -e "$1" ] || fail "${1#$root/} exists"; }
expect_present() { [ -e "$1" ] || fail "${1#$root/} is missing"; }
same_file() { cmp -s "$1" "$2" || fail "${2#$root/} differs from ${1##*/}"; }
same_time() { [ "$(stat -c %Y "$1")" = "$(stat -c %Y "$2")" ] || fail "${2#$root/} has another time than ${1##*/}"; }
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v { $1 = ""; $2 = ""; sub(/^  /, ""); print }'; }
reg_absent() { ! wine reg query "$1" >/dev/null 2>&1 || fail "registry key $1 exists"; }
# A shell link names its target's full path in its local-path field.
link_names() { [ -f "$1" ] && grep -qaF -- "$2" "$1" || fail "${1##*/} does not lead to $2"; }
# Waits until the command succeeds; the five minutes only end a wait that
# would otherwise hang.
wait_for()
{
  for _ in $(seq 1 600); do "$@" && return 0; sleep 0.5; done
  return 1
}
wait_gone() { wait_for test ! -e "$1" || fail "${1#$root/} still exists: $(ls -A "$1" | tr '\n' ' ')"; }

setup=$root/download/setup.exe
cp "$bin/setup.exe" "$setup"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvonex'
app_key='HKCU\Software\Kelmora\Tarvonex'
# An earlier run that was cut short may have left an installation recorded.
wine reg delete "$uninstall_key" /f >/dev/null 2>&1
wine reg delete "$app_key" /f >/dev/null 2>&1

# The files the build packs, from the installer's own extraction: the
# reference for bytes and times of every installed file.
case_name="extract"
ref=$root/extracted
mkdir -p "$ref"
run "$setup" /EXTRACT /SILENT "/DIR=$(win "$ref")"
expect_rc 0
ref=$(echo "$ref"/Tarvonex*_x64)
[ -d "$ref" ] || fail "no folder Tarvonex<version>_x64"
same_file "$bin/Tarvonex.exe" "$ref/Tarvonex.exe"
same_file "$bin/setup-image.exe" "$ref/setup.exe"
same_file "$src/doc/readme.txt" "$ref/doc/readme.txt"
same_file "$src/doc/readme_eng.txt" "$ref/doc/readme_eng.txt"
same_file /usr/share/doc/libxxhash-dev/copyright "$ref/doc/xxhash-LICENSE.txt"
same_time "$bin/Tarvonex.exe" "$ref/Tarvonex.exe"
for name in TarvEx64.dll TarvExt1.dll doc/Tarvonex.chm; do
  if [ -e "$bin/$name" ]; then
    same_file "$bin/$name" "$ref/$name"
  else
    echo "note: this build makes no $name, so its installer carries none"
  fi
done

case_name="extract /EXTRACT64 /NOSUBDIR"
run "$setup" /EXTRACT64 /NOSUBDIR /SILENT "/DIR=$(win "$root/flat")"
expect_rc 0
diff -r "$ref" "$root/flat" >/dev/null || fail "flat extraction differs"

case_name="extract /EXTRACT32 without a 32-bit program"
run "$setup" /EXTRACT32 /SILENT "/DIR=$(win "$root/x86")"
expect_rc 255
expect_out "Can't copy a file: "
expect_out "Tarvonex.exe"

# An installer made by the test, holding a 32-bit pair beside the 64-bit one.
case_name="extract /EXTRACT32 with a 32-bit program"
printf 'thirty-two' >"$root/tx32.exe"
printf 'setup thirty-two' >"$root/setup32.exe"
touch -d @1600000000 "$root/tx32.exe" "$root/setup32.exe"
both=$root/download/both.exe
run "$bin/payloadpack.exe" "$(win "$bin/setup-image.exe")" "$(win "$both")" 3.99 \
  "Tarvonex.exe=$(win "$root/tx32.exe")" "setup.exe=$(win "$root/setup32.exe")" \
  "Tarvonex.exe.x64=$(win "$bin/Tarvonex.exe")" "setup.exe.x64=$(win "$bin/setup-image.exe")" \
  "doc\\readme.txt=$(win "$src/doc/readme.txt")"
expect_rc 0
run "$both" /EXTRACT32 /SILENT "/DIR=$(win "$root/x86")"
expect_rc 0
same_file "$root/tx32.exe" "$root/x86/Tarvonex3.99/Tarvonex.exe"
same_file "$root/setup32.exe" "$root/x86/Tarvonex3.99/setup.exe"
same_time "$root/tx32.exe" "$root/x86/Tarvonex3.99/Tarvonex.exe"
same_file "$src/doc/readme.txt" "$root/x86/Tarvonex3.99/doc/readme.txt"

case_name="damaged payload"
broken=$root/download/broken.exe
cp "$setup" "$broken"
start=$(grep -aboF 'IP2:' "$broken" | tail -1 | cut -d: -f1)
size=$(stat -c %s "$broken")
offset=$((start + (size - start) / 2))
byte=$(dd if="$broken" bs=1 skip=$offset count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$broken" bs=1 seek=$offset conv=notrunc 2>/dev/null
run "$broken" /SILENT "/DIR=$(win "$root/broken-target")"
expect_rc 255
expect_out "Installer is broken."
expect_absent "$root/broken-target"
run "$broken" /EXTRACT /SILENT "/DIR=$(win "$root/broken-target")"
expect_rc 255
expect_absent "$root/broken-target"

case_name="empty payload"
run "$bin/setup-image.exe" /EXTRACT /SILENT "/DIR=$(win "$root/empty-target")"
expect_rc 255
expect_out "no contents"
expect_absent "$root/empty-target"

case_name="command line"
run "$setup" /SILENT /h
expect_rc 255
expect_out "USAGE:"
run "$setup" /SILENT /colour
expect_rc 255
expect_out "Unrecognized option: /colour: "
expect_out "/EXTRACT32 ... extract 32bit files"
run "$setup" /r /SILENT "/DIR=$(win "$root/x")"
expect_rc 255
expect_out "/DIR= can't be specified"
run "$setup" /r /SILENT
expect_rc 255
expect_out "Setup path not found"
# A Korean user gets the Korean texts.
LC_ALL=ko_KR.UTF-8 wine "$setup" /r /SILENT >"$out" 2>&1 </dev/null
rc=$?
expect_rc 255
expect_out "설치 경로를 찾을 수 없습니다"

# ---- a fresh install, with names an older version left in the folder
case_name="install"
target=$root/programs/new/Tarvonex
mkdir -p "$target/doc"
for old in Tarvonex.chm xxhash-LICENSE.txt license-gpl3.txt readme.txt readme_eng.txt \
  doc/license-gpl3.txt; do
  printf old >"$target/$old"
done
wtarget=$(win "$target")
run "$setup" /SILENT "/DIR=$wtarget"
expect_rc 0
for file in $(cd "$ref" && find . -type f); do
  same_file "$ref/$file" "$target/$file"
  same_time "$ref/$file" "$target/$file"
done
for old in Tarvonex.chm xxhash-LICENSE.txt license-gpl3.txt readme.txt readme_eng.txt \
  doc/license-gpl3.txt; do
  expect_absent "$target/$old"
done
[ "$(reg_value "$app_key" Path)" = "$wtarget" ] || fail "Path is '$(reg_value "$app_key" Path)'"
for pair in "DisplayName=Tarvonex" "UninstallString=\"$wtarget\\setup.exe\" /r" \
  "DisplayIcon=$wtarget\\Tarvonex.exe" "DisplayVersion=3.80" "Publisher=Kelmora" \
  "EstimatedSize=0x5dc" "HelpLink=https://kelmora.example/tarvonex/help/" \
  "URLUpdateInfo=https://kelmora.example/tarvonex/download/" \
  "URLInfoAbout=https://kelmora.example/tarvonex/support/" "Comments=support@kelmora.example"; do
  value=$(reg_value "$uninstall_key" "${pair%%=*}")
  [ "$value" = "${pair#*=}" ] || fail "${pair%%=*} is '$value', expected '${pair#*=}'"
done
link_names "$programs/Tarvonex.lnk" "$wtarget\\Tarvonex.exe"
link_names "$desktop/Tarvonex.lnk" "$wtarget\\Tarvonex.exe"

case_name="the installed program copies"
mkdir -p "$root/data/sub"
printf alpha >"$root/data/a.txt"
head -c 200000 /dev/urandom >"$root/data/sub/b.bin"
run "$target/Tarvonex.exe" /no_ui /cmd=diff "$(win "$root/data")\\" "/to=$(win "$root/copy")"
expect_rc 0
diff -r "$root/data" "$root/copy" >/dev/null || fail "the copy differs from its source"

# ---- an update while the installed program runs
case_name="update over a running program"
cp "$bin/Tarvonex.exe" "$root/newer.exe"
printf 'a newer build' >>"$root/newer.exe"
touch -d @1700000000 "$root/newer.exe"
update=$root/download/update.exe
run "$bin/payloadpack.exe" "$(win "$bin/setup-image.exe")" "$(win "$update")" 3.81 \
  "Tarvonex.exe.x64=$(win "$root/newer.exe")" "setup.exe.x64=$(win "$bin/setup-image.exe")"
expect_rc 0
rm -f "$programs/Tarvonex.lnk" "$desktop/Tarvonex.lnk"
# Told that a screen is there, the program keeps its (invisible) window open
# with nothing to run.
TX_ASSUME_SCREEN=1 wine "$wtarget\\Tarvonex.exe" >/dev/null 2>&1 </dev/null &
running=$!
# Wine's tasklist lists nothing; the Linux process list shows each program
# under its Windows path, which names this test's own folder.
program_pids() { ps -eo pid=,args= | grep -F "$wtarget\\Tarvonex.exe${1:-}" | grep -v grep | awk '{ print $1 }'; }
program_runs() { [ -n "$(program_pids "${1:-}")" ]; }
wait_for program_runs || fail "the program to update did not start"
# The program the update starts is told of a screen too, so it stays until it
# is ended here instead of ending before the process list is looked at.
TX_ASSUME_SCREEN=1 run "$update" /UPDATE "/DIR=$wtarget"
expect_rc 0
same_file "$root/newer.exe" "$target/Tarvonex.exe"
same_time "$root/newer.exe" "$target/Tarvonex.exe"
same_file "$bin/Tarvonex.exe" "$target/Tarvonex.exe.1"
kill -0 $running 2>/dev/null || fail "the running program ended"
expect_absent "$programs/Tarvonex.lnk"
expect_absent "$desktop/Tarvonex.lnk"
# The update starts the new program with /UPDATED; every copy ends here.
wait_for program_runs " /UPDATED" || fail "the updated program was not started"
for pid in $(program_pids); do kill "$pid"; done
wait $running
case_name="the next start deletes the renamed file"
run "$target/Tarvonex.exe" /no_ui /cmd=diff "$(win "$root/data")\\" "/to=$(win "$root/copy2")"
expect_rc 0
expect_absent "$target/Tarvonex.exe.1"

# ---- uninstall: shortcuts, keys, known files, then the folder by the batch file
case_name="uninstall"
run "$setup" /SILENT "/DIR=$wtarget"
expect_rc 0
# The shell extension registered for this user, with its menu options kept
# below the application key.
menu_server='HKCU\Software\Classes\CLSID\{6E3B8F41-2C7D-4A9B-B5E0-1F4D7C2A9E31}'
if [ -f "$target/TarvEx64.dll" ]; then
  run rundll32.exe "$wtarget\TarvEx64.dll,DllRegisterServerUser"
  wine reg query "$menu_server" >/dev/null 2>&1 || fail "the extension did not register"
else
  echo "note: this build's installer carries no TarvEx64.dll; no unregistration to test"
fi
wine reg add "$app_key\ShellExt" /v MenuFlags /t REG_DWORD /d 7 /f >/dev/null 2>&1
printf 'left by a busy update' >"$target/Tarvonex.exe.2"
# The run log of the copies above is the user's; this case wants a clean folder.
rm -f "$target/Tarvonex.log"
run "$target/setup.exe" /r /SILENT
expect_rc 0
reg_absent "$app_key"
reg_absent "$uninstall_key"
reg_absent "$menu_server"
wine reg query 'HKCU\Software\Kelmora' >/dev/null 2>&1 || fail "the Kelmora key went too"
expect_absent "$programs/Tarvonex.lnk"
expect_absent "$desktop/Tarvonex.lnk"
wait_gone "$target"

case_name="uninstall keeps the user's files"
run "$setup" /SILENT /NOPROG /NODESK "/DIR=$wtarget"
expect_rc 0
expect_absent "$programs/Tarvonex.lnk"
expect_absent "$desktop/Tarvonex.lnk"
printf mine >"$target/notes.txt"
printf mine >"$target/doc/mine.txt"
run "$target/Tarvonex.exe" /no_ui /cmd=diff "$(win "$root/data")\\" "/to=$(win "$root/copy3")"
run "$target/setup.exe" /r /SILENT
expect_rc 0
wait_gone "$target/txuninst.bat"
expect_absent "$target/setup.exe"
expect_absent "$target/doc/readme.txt"
expect_absent "$target/Tarvonex.exe"
[ "$(cat "$target/notes.txt" 2>/dev/null)" = mine ] || fail "notes.txt is gone"
[ "$(cat "$target/doc/mine.txt" 2>/dev/null)" = mine ] || fail "doc/mine.txt is gone"
expect_present "$target/Tarvonex.log"

# ---- the elevated copy takes every choice from its list (Wine's processes
# have administrator rights, so the list is honoured here)
case_name="the elevated copy"
child_target=$root/child/Tarvonex
mkdir -p "$root/child/menu" "$root/child/desk"
# (Quotes inside an argument reach the program escaped when Wine starts it
# from Linux, so the folders go without them; the parser's own test covers them.)
run "$setup" "/runas=0,0,1,0,1,$(win "$root/child/menu"),$(win "$root/child/desk"),$(win "$child_target"),$(win "$root/child/data"),dummy,0,1,0,1,0,1"
expect_rc 0
same_file "$ref/Tarvonex.exe" "$child_target/Tarvonex.exe"
expect_absent "$root/child/menu/Tarvonex.lnk"
link_names "$root/child/desk/Tarvonex.lnk" "$(win "$child_target")\\Tarvonex.exe"
reg_absent "$app_key"
run "$setup" "/runas=0,0,1,0,1,a,b"
expect_rc 255
expect_out "RUNAS format error"

# ---- the same through the dialogs, as a user clicks them
case_name="install through the dialog"
dialog_target=$root/dialog/Tarvonex
export TX_SETUP=$(win "$setup") TX_TARGET=$(win "$dialog_target")
run "$driver" --gtest_filter='SetupDialog.Installs*'
expect_rc 0
[ "$rc" = 0 ] || tr -d '\r' <"$out" | grep -A8 'Failure'
same_file "$ref/Tarvonex.exe" "$dialog_target/Tarvonex.exe"
link_names "$programs/Tarvonex.lnk" "$TX_TARGET\\Tarvonex.exe"
expect_absent "$desktop/Tarvonex.lnk"
[ "$(reg_value "$app_key" Path)" = "$TX_TARGET" ] || fail "Path is '$(reg_value "$app_key" Path)'"
case_name="install through the dialog over the running program"
TX_ASSUME_SCREEN=1 wine "$TX_TARGET\\Tarvonex.exe" >/dev/null 2>&1 </dev/null &
running=$!
wtarget=$TX_TARGET
wait_for program_runs || fail "the program to install over did not start"
run "$driver" --gtest_filter='SetupDialog.InstallOver*'
expect_rc 0
[ "$rc" = 0 ] || tr -d '\r' <"$out" | grep -A8 'Failure'
expect_present "$dialog_target/Tarvonex.exe.1"
kill $running
wait $running
case_name="uninstall through the dialog"
run "$driver" --gtest_filter='SetupDialog.Uninstalls*'
expect_rc 0
[ "$rc" = 0 ] || tr -d '\r' <"$out" | grep -A8 'Failure'
reg_absent "$app_key"
expect_absent "$programs/Tarvonex.lnk"
wait_gone "$dialog_target"

# ---- a protected folder keeps its settings in the user's application data
case_name="install into a protected folder"
protected=$WINEPREFIX/drive_c/Program\ Files/TxSetupTest
store="$profile/AppData/Local/VirtualStore/Program Files (x86)/TxSetupTest"
userdata="$profile/AppData/Roaming/TxSetupTest"
old32="$WINEPREFIX/drive_c/Program Files (x86)/TxSetupTest"
rm -rf "$protected" "$store" "$userdata" "$old32"
mkdir -p "$store" "$old32"
printf '[main]\r\nbufsize=64\r\n' >"$store/Tarvonex.ini"
# A 32-bit predecessor's settings: retired (an administrator installs here),
# but not copied over the virtualised ones, which came first.
printf '[main]\r\nbufsize=32\r\n' >"$old32/Tarvonex.ini"
run "$setup" /SILENT /NOPROG /NODESK "/DIR=C:\\Program Files\\TxSetupTest"
expect_rc 0
same_file "$ref/Tarvonex.exe" "$protected/Tarvonex.exe"
[ "$(cat "$userdata/Tarvonex.ini" 2>/dev/null)" = "$(printf '[main]\r\nbufsize=64\r\n')" ] ||
  fail "the old settings did not reach the user-data folder"
expect_absent "$store/Tarvonex.ini"
expect_present "$store/Tarvonex.ini.obsolete"
expect_absent "$old32/Tarvonex.ini"
expect_present "$old32/Tarvonex.ini.obsolete"
link_names "$userdata/to_ExeDir.lnk" 'C:\Program Files\TxSetupTest'
expect_present "$userdata/to_OldDir(VirtualStore).lnk"
case_name="uninstall of a protected folder"
run "$protected/setup.exe" /r /SILENT
expect_rc 0
wait_gone "$protected"
# The old settings are the user's: the folder that holds them stays.
expect_present "$userdata/Tarvonex.ini"
expect_absent "$userdata/to_ExeDir.lnk"

rm -rf "$root" "$protected" "$store" "$userdata" "$old32"
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all setup end-to-end cases passed"
