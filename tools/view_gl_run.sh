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
XS_NAME="view tests"
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb import compare xdotool

xs_start_x 0
export QT_QPA_PLATFORM=xcb
export LIBGL_ALWAYS_SOFTWARE=1
export GALLIUM_DRIVER=llvmpipe
export QT_XCB_GL_INTEGRATION=xcb_glx
# libxkbcommon-x11 hands strndup strings that end at their buffer's end, which the strict
# string checks report although the read stops in time.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
LD_PRELOAD=$(xs_gl_preload "$1") "$@"
