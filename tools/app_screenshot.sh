#!/usr/bin/env bash
# Starts the program on a private X server with a window manager, waits for its main window,
# saves the screen as PNG and closes the window as a user would.
#
#   tools/app_screenshot.sh [--check] PROGRAM OUTPUT.png [PROGRAM ARGS...]
#
# --check also runs with an empty settings store (a first start) and fails unless the window
# "HDR Zentor 2" appears, is at least 800 x 600, the picture is not blank, and the program
# exits with 0 once its window is closed.
set -euo pipefail

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--check] PROGRAM OUTPUT.png [ARGS...]" >&2
  exit 2
fi
program=$1
output=$2
shift 2
title="HDR Zentor 2"

XS_NAME=screenshot
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox xdotool import convert xprop

xs_start_x 1
if [ "$check" = 1 ]; then
  xs_qt_env # a first start: no stored window state, settings and caches of its own
else
  xs_qt_env keep-home
fi
LD_PRELOAD=$(xs_gl_preload "$program") "$program" "$@" >"$work/app.log" 2>&1 &
app_pid=$!

window=$(xs_wait_window "$title")
[ -n "$window" ] || die "no window named \"$title\" appeared"
# Let the window manager place it and the program paint it.
sleep 2

mkdir -p "$(dirname "$output")"
import -window root "$output" || die "the screen could not be saved"
echo "screenshot: $output"

xs_geometry "$window"
echo "screenshot: window $window is ${WIDTH}x${HEIGHT}"

status=0
if [ "$check" = 1 ]; then
  if [ "$WIDTH" -lt 800 ] || [ "$HEIGHT" -lt 600 ]; then
    echo "screenshot: the window is ${WIDTH}x${HEIGHT}, smaller than 800x600" >&2
    status=1
  fi
  if ! not_blank "$output"; then
    echo "screenshot: the picture is blank" >&2
    status=1
  fi
fi

# Close the window as a user does: the window manager asks it to close.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key --clearmodifiers alt+F4
for _ in $(seq 300); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
  die "the program did not end after its window was closed"
fi
set +e
wait "$app_pid"
code=$?
set -e
app_pid=""
echo "screenshot: the program ended with $code"
if [ "$check" = 1 ] && [ "$code" -ne 0 ]; then
  die "the program ended with $code instead of 0"
fi
exit "$status"
