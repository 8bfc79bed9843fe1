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

for tool in Xvfb openbox convert xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "presets: $tool is missing (./dev installs it)" >&2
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

not_blank() { # not_blank FILE
  local colours deviation
  colours=$(convert "$1" -format "%k" info:)
  deviation=$(convert "$1" -format "%[fx:int(standard_deviation*1000)]" info:)
  [ "$colours" -ge 3 ] && [ "$deviation" -ge 5 ]
}

mkdir -p "$out"
rm -f "$out"/*.png
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "presets: the X server did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

# A sanitized build: the X client library hands strndup buffers that are not null-terminated.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi
export XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" XDG_DATA_HOME="$work/home/data"
export QT_QPA_PLATFORM=xcb
set +e
"$program" "$photograph" "$raw" "$out" >"$work/app.log" 2>&1
code=$?
set -e
grep "^presets: " "$work/app.log" || true
failures=0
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
