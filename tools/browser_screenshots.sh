#!/usr/bin/env bash
# Runs the image-browser screen program on a private X server with a window manager and checks
# that it saved its pictures and that none is blank.
#
#   tools/browser_screenshots.sh PROGRAM OUTPUT_DIR TEST_DATA_DIR
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 PROGRAM OUTPUT_DIR TEST_DATA_DIR" >&2
  exit 2
fi
program=$1
out=$2
data=$3
XS_NAME="browser screenshots"
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox xprop convert

xs_start_x 1
xs_qt_env
mkdir -p "$out"
rm -f "$out"/browser-*.png
timeout "${BROWSER_SCREEN_TIMEOUT:-240}" "$program" "$out" "$data"

for name in browser-grid browser-grid-qoz browser-grid-renamed browser-stacks browser-stacks-histogram; do
  file="$out/$name.png"
  if [ ! -s "$file" ]; then
    echo "browser screenshots: FAIL: $file is missing" >&2
    failures=$((failures + 1))
    continue
  fi
  # A blank picture has (almost) no spread of values.
  spread=$(convert "$file" -colorspace Gray -format "%[fx:standard_deviation]" info:)
  if awk "BEGIN { exit !($spread < 0.02) }"; then
    echo "browser screenshots: FAIL: $file looks blank (spread $spread)" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ] || exit 1
echo "browser screenshots: ok"
