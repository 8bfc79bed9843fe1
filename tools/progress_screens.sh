#!/usr/bin/env bash
# The progress dialog as a user meets it, on a private X server with a window manager: a slowed
# down load of a photograph shows "Loading image" over the main window; Cancel is pressed with a
# real click, the dialog says "Canceling..." until the worker stops, then closes and leaves the
# main window with no error. Screens go to OUTPUT_DIR: progress-loading.png,
# progress-canceling.png and progress-after-cancel.png.
#
#   tools/progress_screens.sh PROGRESS_SCREEN_PROGRAM PHOTOGRAPH OUTPUT_DIR
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 PROGRESS_SCREEN_PROGRAM PHOTOGRAPH OUTPUT_DIR" >&2
  exit 2
fi
program=$1
photograph=$2
out=$3

XS_NAME=progress
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox xdotool import convert xprop

mkdir -p "$out"
xs_start_x 1
xs_qt_env
"$program" "$photograph" >"$work/app.log" 2>&1 &
app_pid=$!

# The program tells where the Cancel button is once the dialog is up.
for _ in $(seq 600); do
  grep -q "^cancel " "$work/app.log" && break
  kill -0 "$app_pid" 2>/dev/null || die "the program ended before its dialog showed"
  sleep 0.1
done
read -r _ cx cy <<<"$(grep "^cancel " "$work/app.log" | head -1)"
[ -n "${cx:-}" ] || die "the dialog did not show"
sleep 1.5
shoot "$out/progress-loading.png"

xdotool mousemove "$cx" "$cy"
sleep 0.2
xdotool click 1
sleep 0.5
shoot "$out/progress-canceling.png"

for _ in $(seq 200); do
  grep -q "^result " "$work/app.log" && break
  sleep 0.1
done
grep -q "^result " "$work/app.log" || fail "the dialog did not close after Cancel"
sleep 1
shoot "$out/progress-after-cancel.png"

set +e; wait "$app_pid"; code=$?; set -e
app_pid=""
grep "^result " "$work/app.log" | sed 's/^/progress: /' || true
if [ "$code" != 0 ]; then
  fail "the load did not end cancelled without an error (exit $code)"
  grep -v "^    #\|^  *0x" "$work/app.log" | sed 's/^/  program: /' | head -60 >&2
fi
[ "$failures" = 0 ] || exit 1
echo "progress: all checks passed"
