#!/usr/bin/env bash
# Runs a test program of the OpenGL views on a private X server (Xvfb) with Mesa's software
# renderer and Qt's xcb platform, then stops the server.
#
#   tools/view_gl_run.sh PROGRAM [ARGS...]
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 PROGRAM [ARGS...]" >&2
  exit 2
fi
for tool in Xvfb import compare; do
  if ! command -v "$tool" >/dev/null; then
    echo "view tests: $tool is missing (./dev installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display number and writes it to the pipe.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
number=""
read -r -t 30 number <"$work/display" || true
if [ -z "$number" ]; then
  echo "view tests: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$number"
export QT_QPA_PLATFORM=xcb
export LIBGL_ALWAYS_SOFTWARE=1
export GALLIUM_DRIVER=llvmpipe
export QT_XCB_GL_INTEGRATION=xcb_glx
# libxkbcommon-x11 hands strndup strings that end at their buffer's end, which the strict
# string checks report although the read stops in time.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
"$@"
