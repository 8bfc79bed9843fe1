#!/usr/bin/env bash
# A screen program as a user meets it, on a private X server with a window manager and Mesa's
# software renderer: the program opens what it needs, clicks and shoots each screen itself; this
# script starts the server, runs it, prints the program's own report lines ("NAME: ...") and checks
# that every screen it was to save is there and not blank.
#
#   tools/screen_program.sh NAME OUTPUT_DIR "SCREEN..." PROGRAM [ARGUMENTS...]
#
# The program is called as PROGRAM ARGUMENTS... OUTPUT_DIR and saves OUTPUT_DIR/SCREEN.png for
# every SCREEN.
set -euo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 NAME OUTPUT_DIR \"SCREEN...\" PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
name=$1
out=$2
read -r -a screens <<<"$3"
shift 3

XS_NAME=$name
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox convert xprop

mkdir -p "$out"
rm -f "$out"/*.png
xs_start_x 1 1400x1000x24
xs_qt_env
export GALLIUM_DRIVER=llvmpipe QT_XCB_GL_INTEGRATION=xcb_glx
set +e
LD_PRELOAD=$(xs_gl_preload "$1") "$@" "$out" >"$work/app.log" 2>&1
code=$?
set -e
grep "^$name: " "$work/app.log" || true
if [ "$code" != 0 ]; then
  fail "the program ended with $code"
  grep -v "^    #\|^  *0x" "$work/app.log" | tail -40 | sed 's/^/  program: /' >&2
fi
for screen in "${screens[@]}"; do
  file="$out/$screen.png"
  if [ ! -f "$file" ]; then
    fail "$file was not saved"
  elif ! not_blank "$file"; then
    fail "$file is blank"
  fi
done
[ "$failures" = 0 ] || exit 1
echo "$name: all screens saved"
