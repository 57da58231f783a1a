#!/bin/sh
# Runs the program under Xvfb with openbox and saves a screenshot of the whole screen.
#   scripts/screenshot.sh OUT.png [seconds to wait]
set -eu
cd "$(dirname "$0")/.."
OUT="${1:-docs/window.png}"
WAIT="${2:-3}"
DISP=":${SKLAD_XVFB_DISPLAY:-77}"
Xvfb "$DISP" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
trap 'kill $APP $WM $XVFB 2>/dev/null || true' EXIT
sleep 1
DISPLAY="$DISP" openbox >/dev/null 2>&1 &
WM=$!
sleep 1
DISPLAY="$DISP" QT_QPA_PLATFORM=xcb "${SKLAD_BIN:-./build/bin/sklad}" &
APP=$!
sleep "$WAIT"
mkdir -p "$(dirname "$OUT")"
DISPLAY="$DISP" import -window root "$OUT"
echo "saved $OUT"
