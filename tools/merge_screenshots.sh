#!/usr/bin/env bash
# Runs the merge screen program on a private X server with a window manager: the merge dialog
# with a bracket, the manual EV editors and the batch report are saved under OUTPUT_DIR and
# checked not blank.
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

for tool in Xvfb openbox xprop convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "merge screens: $tool is missing (./dev installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

display=""
for n in $(seq 90 190); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    display=":$n"
    break
  fi
done
[ -n "$display" ] || { echo "merge screens: no free X display number" >&2; exit 1; }

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do
  xprop -root >/dev/null 2>&1 && break
  sleep 0.1
done
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export LIBGL_ALWAYS_SOFTWARE=1
unset QT_QPA_PLATFORM
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi
mkdir -p "$out"
if ! timeout 240 "$program" "$out" "$bracket" "$raw" >"$work/app.log" 2>&1; then
  sed 's/^/  program: /' "$work/app.log" | tail -40 >&2
  echo "merge screens: the program failed" >&2
  exit 1
fi
cat "$work/app.log"

status=0
for shot in merge-dialog-raw merge-dialog merge-manual-ev batch-report; do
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
