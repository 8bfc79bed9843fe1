#!/usr/bin/env bash
# The presets strip and the manual white balance as a user meets them, on a private X server with
# a window manager: the program clicks and shoots itself; this script starts the server, runs it
# and checks that every screen it saved is not blank. Screens go to OUTPUT_DIR.
#
#   tools/presets_screens.sh PRESETS_SCREEN_PROGRAM PHOTOGRAPH CAMERA_RAW OUTPUT_DIR
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 PRESETS_SCREEN_PROGRAM PHOTOGRAPH CAMERA_RAW OUTPUT_DIR" >&2
  exit 2
fi
program=$1
photograph=$2
raw=$3
out=$4

XS_NAME=presets
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox convert xprop

mkdir -p "$out"
rm -f "$out"/*.png
xs_start_x 1 1400x1000x24
xs_qt_env
set +e
"$program" "$photograph" "$raw" "$out" >"$work/app.log" 2>&1
code=$?
set -e
grep "^presets: " "$work/app.log" || true
if [ "$code" != 0 ]; then
  echo "presets: FAIL: the program ended with $code" >&2
  grep -v "^    #\|^  *0x" "$work/app.log" | tail -40 | sed 's/^/  program: /' >&2
  failures=1
fi
for name in strip-bottom strip-left add-preset white-balance white-balance-picked; do
  file="$out/$name.png"
  if [ ! -f "$file" ]; then
    echo "presets: FAIL: $file was not saved" >&2
    failures=1
  elif ! not_blank "$file"; then
    echo "presets: FAIL: $file is blank" >&2
    failures=1
  fi
done
[ "$failures" = 0 ] || exit 1
echo "presets: all screens saved"
