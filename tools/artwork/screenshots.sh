#!/usr/bin/env bash
# Takes the artwork screenshots under a virtual screen with a window manager and checks
# that none is blank.
#   tools/artwork/screenshots.sh <artwork_gallery binary> <output folder>
set -euo pipefail
gallery=$1
out=$2
mkdir -p "$out"

if [ -z "${NVT_SCREENSHOT_DISPLAY:-}" ]; then
  # Pick a free display number.
  for n in $(seq 90 130); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=:$n; break; }
  done
  Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
  wm=
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X${display#:} ] && break; sleep 0.1; done
  export DISPLAY=$display
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    wm=$!
    sleep 0.5
  fi
else
  export DISPLAY=$NVT_SCREENSHOT_DISPLAY
fi

# The X keyboard library reads key names with strndup past their end-of-buffer, which
# strict string checking of a sanitized build reports; our code is not involved.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}strict_string_checks=0"
QT_QPA_PLATFORM=xcb "$gallery" --out "$out"
