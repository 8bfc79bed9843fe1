#!/usr/bin/env bash
# Runs the merge screen program on a private X server with a window manager: the merge dialog
# with a bracket, its result as a document of the main window, the manual EV editors, the message
# of a quick merge that passed over files it cannot read and the batch report are saved under
# OUTPUT_DIR and checked not blank.
#
#   tools/merge_screenshots.sh MERGE_SCREEN_PROGRAM OUTPUT_DIR BRACKET_DIR RAW_BRACKET_DIR
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 MERGE_SCREEN_PROGRAM OUTPUT_DIR BRACKET_DIR RAW_BRACKET_DIR" >&2
  exit 2
fi
program=$1
out=$2
bracket=$3
raw=$4

XS_NAME="merge screens"
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox xprop convert

xs_start_x 1 1400x1000x24
xs_qt_env
mkdir -p "$out"
if ! timeout 400 "$program" "$out" "$bracket" "$raw" >"$work/app.log" 2>&1; then
  sed 's/^/  program: /' "$work/app.log" | tail -40 >&2
  echo "merge screens: the program failed" >&2
  exit 1
fi
cat "$work/app.log"

status=0
for shot in merge-dialog-raw merge-dialog merge-main-window merge-manual-ev quick-merge-passed-over batch-report \
  merge-hand-held-notice; do
  file="$out/$shot.png"
  if [ ! -f "$file" ]; then
    echo "merge screens: $file is missing" >&2
    status=1
    continue
  fi
  deviation=$(convert "$file" -format "%[fx:int(standard_deviation*1000)]" info:)
  echo "merge screens: $file deviation $deviation/1000"
  if [ "$deviation" -lt 5 ]; then
    echo "merge screens: $file is blank" >&2
    status=1
  fi
done
exit "$status"
