#!/usr/bin/env bash
# Opening and saving as a user meets them, on a private X server with a window manager and Mesa's
# software renderer: the program opens a photograph through File > Open, moves a slider, opens
# Save As and shoots each screen itself; this script starts the server, runs it and checks that
# every screen it saved is not blank. Screens go to OUTPUT_DIR.
#
#   tools/file_screens.sh FILE_SCREEN_PROGRAM PHOTOGRAPH OUTPUT_DIR
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 FILE_SCREEN_PROGRAM PHOTOGRAPH OUTPUT_DIR" >&2
  exit 2
fi
program=$1
photograph=$2
out=$3

XS_NAME=files
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox convert xprop

mkdir -p "$out"
rm -f "$out"/*.png
xs_start_x 1 1400x1000x24
xs_qt_env
export GALLIUM_DRIVER=llvmpipe QT_XCB_GL_INTEGRATION=xcb_glx
# The full program reports two indirect 56-byte blocks inside libOpenEXR at exit (no frame of ours);
# the unit tests keep the leak check, the screens are about what the user sees.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
fi
set +e
"$program" "$photograph" "$out" >"$work/app.log" 2>&1
code=$?
set -e
grep "^files: " "$work/app.log" || true
if [ "$code" != 0 ]; then
  echo "files: FAIL: the program ended with $code" >&2
  grep -v "^    #\|^  *0x" "$work/app.log" | tail -40 | sed 's/^/  program: /' >&2
  failures=1
fi
for name in opened slider-moved save-as save-as-types; do
  file="$out/$name.png"
  if [ ! -f "$file" ]; then
    echo "files: FAIL: $file was not saved" >&2
    failures=1
  elif ! not_blank "$file"; then
    echo "files: FAIL: $file is blank" >&2
    failures=1
  fi
done
[ "$failures" = 0 ] || exit 1
echo "files: all screens saved"
