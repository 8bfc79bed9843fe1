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

for tool in Xvfb openbox xdotool import convert xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "progress: $tool is missing (./dev installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
pids=()
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "progress: FAIL: $*" >&2
  failures=$((failures + 1))
}
die() {
  echo "progress: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  program: /' "$work/app.log" | tail -40 >&2
  exit 1
}

not_blank() { # not_blank FILE
  local colours deviation
  colours=$(convert "$1" -format "%k" info:)
  deviation=$(convert "$1" -format "%[fx:int(standard_deviation*1000)]" info:)
  [ "$colours" -ge 3 ] && [ "$deviation" -ge 5 ]
}

shoot() { # shoot FILE
  import -window root "$1" || die "the screen could not be saved"
  not_blank "$1" || fail "$1 is blank"
  echo "progress: saved $1"
}

mkdir -p "$out"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || die "the X server did not start"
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
