#!/usr/bin/env bash
# The main window with a real photograph open, on a private X server with a window manager: the
# program opens the photograph, shoots itself and times a slider change; this script starts the
# server, runs it and checks that every screen it saved is not blank. Screens go to OUTPUT_DIR.
#
#   tools/main_window_screens.sh MAIN_WINDOW_SCREEN_PROGRAM PHOTOGRAPH OUTPUT_DIR
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 MAIN_WINDOW_SCREEN_PROGRAM PHOTOGRAPH OUTPUT_DIR" >&2
  exit 2
fi
program=$1
photograph=$2
out=$3

XS_NAME=main-window
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox convert xprop

mkdir -p "$out"
rm -f "$out"/*.png
xs_start_x 1 1400x1000x24
xs_qt_env
set +e
"$program" "$photograph" "$out" >"$work/app.log" 2>&1
code=$?
set -e
grep "^main-window: " "$work/app.log" || true
if [ "$code" != 0 ]; then
  echo "main-window: FAIL: the program ended with $code" >&2
  grep -v "^    #\|^  *0x" "$work/app.log" | tail -40 | sed 's/^/  program: /' >&2
  failures=1
fi
for name in main-window main-window-exposure; do
  file="$out/$name.png"
  if [ ! -f "$file" ]; then
    echo "main-window: FAIL: $file was not saved" >&2
    failures=1
  elif ! not_blank "$file"; then
    echo "main-window: FAIL: $file is blank" >&2
    failures=1
  fi
done
[ "$failures" = 0 ] || exit 1
echo "main-window: all screens saved"
