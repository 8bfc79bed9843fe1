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
for tool in Xvfb openbox xprop convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "browser screenshots: $tool is missing (./dev installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "browser screenshots: the X server did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

export XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" XDG_DATA_HOME="$work/home/data"
unset QT_QPA_PLATFORM
# libxkbcommon-x11 reads a key-map name past its end with strndup; the sanitizer's strict string
# checks would stop the program there, before any of ours runs.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}strict_string_checks=0"
mkdir -p "$out"
rm -f "$out"/browser-*.png
timeout "${BROWSER_SCREEN_TIMEOUT:-240}" "$program" "$out" "$data"

failures=0
for name in browser-grid browser-grid-qoz browser-stacks browser-stacks-histogram; do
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
