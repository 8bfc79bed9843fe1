#!/usr/bin/env bash
# Drives the program's window chrome as a user does, on a private X server: with a window
# manager the title bar is dragged, every edge and corner resized (never below the minimum),
# the title double-clicked to maximise and restore, a question box opened over the window and
# the close button pressed; without a window manager the window must still move and resize.
# Screens go to OUTPUT_DIR: main.png (the window with its title bar), question.png (the
# extended-formats question over it) and about.png (the About box). With a preferences screen
# program, the preferences dialog is opened over the window and every one of its tabs clicked
# and shot (preferences-*.png).
#
#   tools/app_chrome_check.sh PROGRAM ABOUT_SCREEN_PROGRAM OUTPUT_DIR [PREFERENCES_SCREEN_PROGRAM]
set -euo pipefail

if [ $# -ne 3 ] && [ $# -ne 4 ]; then
  echo "usage: $0 PROGRAM ABOUT_SCREEN_PROGRAM OUTPUT_DIR [PREFERENCES_SCREEN_PROGRAM]" >&2
  exit 2
fi
program=$1
about_program=$2
out=$3
preferences_program=${4:-}
title="HDR Zentor 2"

XS_NAME=chrome
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox xdotool import convert xprop

start_program() { # start_program BINARY [ARGUMENTS...]
  rm -rf "$work/home"
  export XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" XDG_DATA_HOME="$work/home/data"
  LD_PRELOAD=$(xs_gl_preload "$1") "$@" >"$work/app.log" 2>&1 &
  app_pid=$!
}

geometry() { # geometry WINDOW -> "X Y W H"
  local X Y WIDTH HEIGHT SCREEN WINDOW
  xs_geometry "$1"
  echo "$X $Y $WIDTH $HEIGHT"
}

# Waits until the window's geometry stops changing, then prints it.
settled() {
  local last="" now
  for _ in $(seq 40); do
    now=$(geometry "$1")
    [ "$now" = "$last" ] && break
    last=$now
    sleep 0.25
  done
  echo "$now"
}

# A press, a few moves and a release, as a hand drags.
drag() { # drag X1 Y1 X2 Y2
  xdotool mousemove "$1" "$2"
  sleep 0.2
  xdotool mousedown 1
  sleep 0.2
  # A hand starts slowly: a step of a pixel or two first.
  xdotool mousemove $(($1 + ($3 > $1) - ($3 < $1))) $(($2 + ($4 > $2) - ($4 < $2)))
  sleep 0.1
  xdotool mousemove $(($1 + 2 * (($3 > $1) - ($3 < $1)))) $(($2 + 2 * (($4 > $2) - ($4 < $2))))
  sleep 0.1
  local i
  for i in 1 2 3 4 5 6; do
    xdotool mousemove $(($1 + ($3 - $1) * i / 6)) $(($2 + ($4 - $2) * i / 6))
    sleep 0.1
  done
  sleep 0.2
  xdotool mouseup 1
  sleep 0.3
}

double_click() { # double_click X Y
  xdotool mousemove "$1" "$2"
  sleep 0.2
  xdotool click --repeat 2 --delay 80 1
}

near() { # near A B: |A - B| <= 2
  local d=$(($1 - $2))
  [ "${d#-}" -le 2 ]
}

shoot() { # shoot WINDOW FILE: the screen around the window
  sleep 0.5
  import -window root "$2" || die "the screen could not be saved"
  not_blank "$2" || fail "$2 is blank"
  echo "chrome: saved $2"
}

# The drags: every edge and corner moves by the pointer's travel, the opposite edges stay.
check_resizing() { # check_resizing WINDOW LABEL
  local w=$1 label=$2 x y width height nx ny nw nh
  read -r x y width height <<<"$(settled "$w")"
  local cases=(
    # name           grab x                    grab y                   dx   dy   dleft dtop dw   dh
    "right          $((x + width - 2))          $((y + height / 2))     60   0    0     0    60   0"
    "bottom         $((x + width / 2))          $((y + height - 2))     0    50   0     0    0    50"
  )
  local c name gx gy dx dy dl dt dw dh
  for c in "${cases[@]}"; do
    read -r name gx gy dx dy dl dt dw dh <<<"$c"
    read -r x y width height <<<"$(settled "$w")"
    drag "$gx" "$gy" $((gx + dx)) $((gy + dy))
    read -r nx ny nw nh <<<"$(settled "$w")"
    if ! near "$nw" $((width + dw)) || ! near "$nh" $((height + dh)) || ! near "$nx" $((x + dl)) || ! near "$ny" $((y + dt)); then
      fail "$label: dragging the $name edge gave $nx,$ny ${nw}x$nh from $x,$y ${width}x$height"
    else
      echo "chrome: $label: $name edge resizes to ${nw}x$nh"
    fi
  done
  # The left edge, the top edge and the top-left and bottom-right corners.
  read -r x y width height <<<"$(settled "$w")"
  drag $((x + 1)) $((y + height / 2)) $((x - 40)) $((y + height / 2))
  read -r nx ny nw nh <<<"$(settled "$w")"
  near "$nx" $((x - 41)) && near "$nw" $((width + 41)) && near "$((nx + nw))" $((x + width)) \
    || fail "$label: dragging the left edge gave $nx,$ny ${nw}x$nh from $x,$y ${width}x$height"
  read -r x y width height <<<"$(settled "$w")"
  drag $((x + width / 3)) $((y + 1)) $((x + width / 3)) $((y - 30))
  read -r nx ny nw nh <<<"$(settled "$w")"
  near "$ny" $((y - 31)) && near "$((ny + nh))" $((y + height)) \
    || fail "$label: dragging the top edge gave $nx,$ny ${nw}x$nh from $x,$y ${width}x$height"
  read -r x y width height <<<"$(settled "$w")"
  drag $((x + 1)) $((y + 1)) $((x + 21)) $((y + 11))
  read -r nx ny nw nh <<<"$(settled "$w")"
  near "$nx" $((x + 20)) && near "$ny" $((y + 10)) && near "$nw" $((width - 20)) && near "$nh" $((height - 10)) \
    || fail "$label: dragging the top-left corner gave $nx,$ny ${nw}x$nh from $x,$y ${width}x$height"
  read -r x y width height <<<"$(settled "$w")"
  drag $((x + width - 2)) $((y + height - 2)) $((x + width + 28)) $((y + height + 18))
  read -r nx ny nw nh <<<"$(settled "$w")"
  near "$nw" $((width + 30)) && near "$nh" $((height + 20)) && near "$nx" "$x" && near "$ny" "$y" \
    || fail "$label: dragging the bottom-right corner gave $nx,$ny ${nw}x$nh from $x,$y ${width}x$height"
  echo "chrome: $label: left, top and the corners resize to ${nw}x$nh"

  # Far below the minimum (800 x 600): the window stops at or above it.
  read -r x y width height <<<"$(settled "$w")"
  drag $((x + width - 2)) $((y + height - 2)) $((x + 300)) $((y + 200))
  read -r nx ny nw nh <<<"$(settled "$w")"
  if [ "$nw" -lt 800 ] || [ "$nh" -lt 600 ]; then
    fail "$label: shrinking went below the minimum: ${nw}x$nh"
  else
    echo "chrome: $label: shrinking stops at ${nw}x$nh"
  fi
}

check_moving() { # check_moving WINDOW LABEL
  local w=$1 label=$2 x y width height nx ny nw nh
  read -r x y width height <<<"$(settled "$w")"
  drag $((x + width / 3)) $((y + 11)) $((x + width / 3 + 90)) $((y + 11 + 70))
  read -r nx ny nw nh <<<"$(settled "$w")"
  # The window may trail the pointer by the few pixels a press travels before it moves.
  local dx=$((nx - x - 90)) dy=$((ny - y - 70))
  if [ "${dx#-}" -le 4 ] && [ "${dy#-}" -le 4 ] && [ "$nw" = "$width" ] && [ "$nh" = "$height" ]; then
    echo "chrome: $label: the title bar moves the window to $nx,$ny"
  else
    fail "$label: dragging the title bar gave $nx,$ny ${nw}x$nh from $x,$y ${width}x$height"
  fi
}

# ---- with a window manager --------------------------------------------------------------
mkdir -p "$out"
xs_start_x 1
xs_qt_env

start_program "$program"
window=$(xs_wait_window "$title")
[ -n "$window" ] || die "no window named \"$title\" appeared"
# The extended-formats question is offered only in the first seconds: ask at once.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key --clearmodifiers ctrl+f
box=$(xs_wait_window "Warning")
if [ -z "$box" ]; then
  fail "Ctrl+F at start-up showed no question"
else
  read -r bx by bw bh <<<"$(settled "$box")"
  read -r x y width height <<<"$(settled "$window")"
  shoot "$window" "$out/question.png"
  # Centred over the image area (the window less the tools dock), on the screen.
  cx=$((bx + bw / 2)); cy=$((by + bh / 2))
  if [ "$cx" -le "$x" ] || [ "$cx" -ge $((x + width)) ] || [ "$cy" -le "$y" ] || [ "$cy" -ge $((y + height)) ] \
    || [ "$bx" -lt 0 ] || [ "$by" -lt 0 ]; then
    fail "the question box at $bx,$by ${bw}x$bh is not over the window at $x,$y ${width}x$height"
  else
    echo "chrome: the question box is centred at $cx,$cy over the window"
  fi
  # Its title bar's close button answers No; the box goes.
  xdotool mousemove $((bx + bw - 12)) $((by + 12)) click 1
  sleep 1
  xdotool search --onlyvisible --name "^Warning\$" >/dev/null 2>&1 && fail "the question box's close button did not close it"
fi

read -r x y width height <<<"$(settled "$window")"
if [ "$width" -lt 1270 ] || [ "$height" -lt 1000 ]; then
  fail "the first start is not maximised: ${width}x$height"
fi
shoot "$window" "$out/main.png"

# A maximised window does not move by its title.
drag 300 11 400 111
read -r nx ny nw nh <<<"$(settled "$window")"
[ "$nx" = "$x" ] && [ "$ny" = "$y" ] || fail "the maximised window moved to $nx,$ny"

double_click 300 11
read -r x y width height <<<"$(settled "$window")"
if [ "$width" -ge 1270 ] || [ "$width" -lt 800 ] || [ "$height" -lt 600 ]; then
  fail "double-clicking the title did not restore the window: ${width}x$height"
else
  echo "chrome: double-click restores to $x,$y ${width}x$height"
fi
check_moving "$window" "window manager"
check_resizing "$window" "window manager"
read -r x y width height <<<"$(settled "$window")"
double_click $((x + width / 3)) $((y + 11))
read -r nx ny nw nh <<<"$(settled "$window")"
[ "$nw" -ge 1270 ] || fail "double-clicking the title did not maximise: ${nw}x$nh"
double_click 300 11
read -r nx ny nw nh <<<"$(settled "$window")"
[ "$nw" = "$width" ] && [ "$nh" = "$height" ] || fail "the second double-click restored ${nw}x$nh, not ${width}x$height"

# The title bar's close button ends the program with 0.
read -r x y width height <<<"$(settled "$window")"
xdotool mousemove $((x + width - 12)) $((y + 12)) click 1
for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then
  fail "the close button did not end the program"
  kill "$app_pid"
fi
set +e; wait "$app_pid"; code=$?; set -e
app_pid=""
[ "$code" = 0 ] || fail "the program ended with $code after its close button"
echo "chrome: the close button ended the program with $code"

# The About box over the main window; its OK button closes it.
start_program "$about_program"
about=$(xs_wait_window "About $title")
if [ -z "$about" ]; then
  fail "no About box appeared"
  sed 's/^/  program: /' "$work/app.log" | tail -20 >&2
else
  read -r ax ay aw ah <<<"$(settled "$about")"
  shoot "$about" "$out/about.png"
  [ "$aw" -ge 660 ] && [ "$ah" -ge 450 ] || fail "the About box is ${aw}x$ah"
  xdotool windowactivate --sync "$about" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers Return
  for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "OK did not close the About box"
fi
[ -n "$app_pid" ] && { kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; }
app_pid=""

# The preferences dialog over the main window: the program clicks every tab and shoots it.
if [ -n "$preferences_program" ]; then
  rm -f "$out"/preferences-*.png
  start_program "$preferences_program" "$out"
  for _ in $(seq 1200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    fail "the preferences dialog did not close"
    kill "$app_pid" 2>/dev/null || true
  fi
  set +e; wait "$app_pid"; code=$?; set -e
  app_pid=""
  sed 's/^/  /' "$work/app.log" | grep "preferences:" || true
  [ "$code" = 0 ] || fail "the preferences screen program ended with $code"
  for tab in general export export-all export-qoz export-jpeg export-tiff presets performance; do
    shot="$out/preferences-$tab.png"
    if [ ! -s "$shot" ]; then
      fail "no screen of the preferences tab $tab"
    elif ! not_blank "$shot"; then
      fail "$shot is blank"
    fi
  done
fi
xs_stop_x

# ---- without a window manager: the frame moves and resizes the window itself ---------------
xs_start_x 0
start_program "$program"
window=$(xs_wait_window "$title")
[ -n "$window" ] || die "no window named \"$title\" appeared without a window manager"
read -r x y width height <<<"$(settled "$window")"
# Nobody maximises without a window manager, though the program asked for it: a double-click
# on the title restores the normal state, and a size that leaves room to move follows.
double_click $((x + width / 3)) $((y + 11))
sleep 0.5
xdotool windowsize "$window" 900 700
xdotool windowmove "$window" 100 80
settled "$window" >/dev/null
check_moving "$window" "no window manager"
read -r x y width height <<<"$(settled "$window")"
drag $((x + width - 2)) $((y + height / 2)) $((x + width + 58)) $((y + height / 2))
read -r nx ny nw nh <<<"$(settled "$window")"
near "$nw" $((width + 60)) || fail "no window manager: dragging the right edge gave ${nw}x$nh from ${width}x$height"
drag $((x + width + 58)) $((y + height - 2)) $((x + 100)) $((y + 100))
read -r nx ny nw nh <<<"$(settled "$window")"
if [ "$nw" -lt 800 ] || [ "$nh" -lt 600 ]; then
  fail "no window manager: shrinking went below the minimum: ${nw}x$nh"
else
  echo "chrome: no window manager: the frame resizes to ${nw}x$nh, not below the minimum"
fi
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
xs_stop_x

if [ "$failures" -ne 0 ]; then
  echo "chrome: $failures check(s) failed" >&2
  exit 1
fi
echo "chrome: every check passed"
