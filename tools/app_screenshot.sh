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

for tool in Xvfb openbox xdotool import convert xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "screenshot: $tool is missing (./dev installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "screenshot: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  program: /' "$work/app.log" | tail -40 >&2
  exit 1
}

# A free display number: no lock file and no socket of that number.
display=""
for n in $(seq 90 190); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    display=":$n"
    break
  fi
done
[ -n "$display" ] || fail "no free X display number"

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 100); do
  xprop -root >/dev/null 2>&1 && break
  sleep 0.1
done
xprop -root >/dev/null 2>&1 || fail "the X server on $display did not start"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

if [ "$check" = 1 ]; then
  # A first start: no stored window state, settings and caches of its own.
  export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
fi
export LIBGL_ALWAYS_SOFTWARE=1
unset QT_QPA_PLATFORM
# A sanitized build: the X client library hands strndup buffers that are not
# null-terminated, which is allowed but trips the strict string checks.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi
"$program" "$@" >"$work/app.log" 2>&1 &
app_pid=$!

window=$(timeout 120 xdotool search --sync --onlyvisible --name "^${title}\$" 2>/dev/null | head -1) || true
[ -n "$window" ] || fail "no window named \"$title\" appeared"
# Let the window manager place it and the program paint it.
sleep 2

mkdir -p "$(dirname "$output")"
import -window root "$output" || fail "the screen could not be saved"
echo "screenshot: $output"

eval "$(xdotool getwindowgeometry --shell "$window")"
echo "screenshot: window $window is ${WIDTH}x${HEIGHT}"

status=0
if [ "$check" = 1 ]; then
  if [ "$WIDTH" -lt 800 ] || [ "$HEIGHT" -lt 600 ]; then
    echo "screenshot: the window is ${WIDTH}x${HEIGHT}, smaller than 800x600" >&2
    status=1
  fi
  colours=$(convert "$output" -format "%k" info:)
  deviation=$(convert "$output" -format "%[fx:int(standard_deviation*1000)]" info:)
  echo "screenshot: $colours colours, deviation $deviation/1000"
  if [ "$colours" -lt 3 ] || [ "$deviation" -lt 5 ]; then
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
  fail "the program did not end after its window was closed"
fi
set +e
wait "$app_pid"
code=$?
set -e
app_pid=""
echo "screenshot: the program ended with $code"
if [ "$check" = 1 ] && [ "$code" -ne 0 ]; then
  fail "the program ended with $code instead of 0"
fi
exit "$status"
