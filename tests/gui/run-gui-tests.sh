#!/usr/bin/env bash
# Runs the GUI driver against Tarvonex.exe: a Wine prefix of its own with the
# X11 driver (never the headless tests' prefix, whose display driver and
# server must stay as they are), a private Xvfb display, and a screenshot
# service the driver calls through two FIFOs.
#   run-gui-tests.sh PROGRAM DRIVER BUILD_DIR [gtest arguments]
set -u
program=$1 driver=$2 build=$3
shift 3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export TX_BUILD=$build
export WINEPREFIX=$build/wineprefix-gui
. "$root/scripts/wine-env"
export TMPDIR=$build/tmp-gui
mkdir -p "$TMPDIR"
. "$root/scripts/wine-display"

# One creation of the prefix, however many runs start at once.
exec 8>"$build/wineprefix-gui.lock"
flock 8
if [ ! -f "$WINEPREFIX/.tx-gui-ready" ]; then
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  winecfg /v win10 >/dev/null 2>&1
  touch "$WINEPREFIX/.tx-gui-ready"
fi
# The display recipe is applied again whenever it changed.
recipe=$(sha1sum "$root/scripts/wine-display" | cut -d' ' -f1)
if [ "$(cat "$WINEPREFIX/.tx-gui-recipe" 2>/dev/null)" != "$recipe" ]; then
  tx_display_configure --unmanaged
  tx_display_restart
  echo "$recipe" >"$WINEPREFIX/.tx-gui-recipe"
fi

work=$(mktemp -d "$TMPDIR/gui.XXXXXX")
shots=$build/gui-shots
mkdir -p "$shots" "$work/d/backup"
# Drive D: for the swap case, a folder of this run.
ln -sfn "$work/d" "$WINEPREFIX/dosdevices/d:"

cleanup() {
  [ -n "${service:-}" ] && kill "$service" 2>/dev/null
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  tx_xvfb_stop
  rm -f "$WINEPREFIX/dosdevices/d:"
  rm -rf "$work"
}
trap cleanup EXIT

tx_xvfb_start 1280x800x24 || exit 1

# The screenshot service: the driver writes a name into one FIFO, the root
# window is saved as NAME.png and the other FIFO answers.
mkfifo "$work/shot.req" "$work/shot.ack"
# The service keeps the request FIFO open, so that a request written while
# it is busy waits in the pipe instead of being lost.
(
  exec 7<>"$work/shot.req"
  while IFS= read -r name <&7; do
    import -window root "$shots/${name%$'\r'}.png" 2>/dev/null
    echo done >"$work/shot.ack"
  done
) &
service=$!

export TX_GUI_PROGRAM=$(tx_windows_path "$program")
export TX_GUI_SHOT_REQUEST=$(tx_windows_path "$work/shot.req")
export TX_GUI_SHOT_ANSWER=$(tx_windows_path "$work/shot.ack")
out=$work/driver.out
wine "$driver" "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
echo "screenshots: $shots"
exit $rc
