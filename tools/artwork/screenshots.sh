#!/usr/bin/env bash
# Takes the artwork screenshots under a virtual screen with a window manager and checks
# that none is blank.
#   tools/artwork/screenshots.sh <artwork_gallery binary> <output folder>
# With NVT_SCREENSHOT_DISPLAY set, an existing X display is used instead.
set -euo pipefail
gallery=$1
out=$2
mkdir -p "$out"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -f "${numfile:-}"; }
trap cleanup EXIT

if [ -z "${NVT_SCREENSHOT_DISPLAY:-}" ]; then
  # The server picks a free display number itself and writes it out once it listens.
  numfile=$(mktemp)
  Xvfb -displayfd 1 -screen 0 1600x1200x24 -nolisten tcp >"$numfile" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$numfile" ] && break; sleep 0.1; done
  [ -s "$numfile" ] || { echo "screenshots: the virtual screen did not start" >&2; exit 1; }
  export DISPLAY=:$(head -n1 "$numfile")
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    pids+=($!)
    sleep 0.5
  fi
else
  export DISPLAY=$NVT_SCREENSHOT_DISPLAY
fi

# The X keyboard library reads key names with strndup past their end-of-buffer, which
# strict string checking of a sanitized build reports; our code is not involved.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}strict_string_checks=0"
QT_QPA_PLATFORM=xcb "$gallery" --out "$out"
