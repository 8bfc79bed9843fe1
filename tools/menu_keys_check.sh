#!/usr/bin/env bash
# The menu bar's keys pressed as a user presses them, on a private X server with a window manager
# (and once without one), against the running program: each key does exactly one thing.
#   - Ctrl+F without a document asks for the extended export formats (and nothing else);
#   - F enters full screen, and F alone leaves it again; in full screen the menu keys still work
#     (Ctrl+, opens the preferences over the hidden bar);
#   - Tab hides and shows the HDR Tools, Shift+Tab collapses and opens the preset panel;
#   - Alt+F4 ends the program with 0, through the window manager and without one.
# With the menus screen program: the start screen with recent files, the File menu opened by
# Alt+F and the Help menu opened by Alt+H are saved to OUTPUT_DIR (welcome.png, menu-file.png,
# menu-help.png).
#
#   tools/menu_keys_check.sh PROGRAM MENUS_SCREEN_PROGRAM OUTPUT_DIR RECENT_FILE...
set -euo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 PROGRAM MENUS_SCREEN_PROGRAM OUTPUT_DIR RECENT_FILE..." >&2
  exit 2
fi
program=$1
menus_program=$2
out=$3
shift 3
recent=("$@")
title="HDR Zentor 2"

XS_NAME=menu-keys
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox xdotool import convert compare xprop

start_program() { # start_program BINARY [ARGUMENTS...]
  rm -rf "$work/home"
  LD_PRELOAD=$(xs_gl_preload "$1") "$@" >"$work/app.log" 2>&1 &
  app_pid=$!
}

gone() { # gone NAME : no visible window of that name within a few seconds
  for _ in $(seq 30); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

key() { # key KEYS... : real key presses to the focused window, with a pause for the program
  xdotool key --clearmodifiers "$@"
  sleep 0.8
}

full_screen() { # full_screen WINDOW : the window manager shows it full screen
  xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_FULLSCREEN
}

# A part of the screen, for comparing before and after a key.
crop() { # crop FILE GEOMETRY
  import -window root -crop "$2" +repage "$1" 2>"$work/import.log" && [ ! -s "$work/import.log" ] \
    || die "the screen part $2 could not be saved: $(cat "$work/import.log")"
}

differs() { # differs A B : the two crops differ in more than a few pixels
  local changed
  changed=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
  changed=${changed%% *}
  [ "${changed%.*}" -gt 50 ]
}

ended_with_zero() { # ended_with_zero LABEL : the program ends within 10 s with 0
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    fail "$1: the program did not end"
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    return
  fi
  set +e; wait "$app_pid"; local code=$?; set -e
  app_pid=""
  if [ "$code" = 0 ]; then
    echo "menu-keys: $1 ended the program with 0"
  else
    fail "$1: the program ended with $code"
  fi
}

mkdir -p "$out"

# ---- with a window manager: the program itself ----------------------------------------------
xs_start_x 1
xs_qt_env
start_program "$program"
window=$(xs_wait_window "$title")
[ -n "$window" ] || die "no window named \"$title\" appeared"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true

# Ctrl+F without a document: the export-formats question (offered in the first seconds only).
key ctrl+f
box=$(xs_wait_window "Warning" 10)
if [ -z "$box" ]; then
  fail "Ctrl+F without a document asked nothing"
else
  echo "menu-keys: Ctrl+F without a document asks for the extended export formats"
  key Escape
  gone "Warning" || fail "Escape did not close the question"
fi
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
sleep 1

# Tab and Shift+Tab: the HDR Tools at the right, the presets strip at the bottom.
xs_geometry "$window"
wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
tools_area="200x300+$((wx + ww - 250))+$((wy + wh / 3))"
strip_area="400x60+$((wx + ww / 4))+$((wy + wh - 70))"
crop "$work/tools-1.png" "$tools_area"
crop "$work/strip-1.png" "$strip_area"
key Tab
crop "$work/tools-2.png" "$tools_area"
differs "$work/tools-1.png" "$work/tools-2.png" || fail "Tab did not hide the HDR Tools"
key Tab
crop "$work/tools-3.png" "$tools_area"
if differs "$work/tools-1.png" "$work/tools-3.png"; then
  fail "a second Tab did not bring the HDR Tools back"
else
  echo "menu-keys: Tab hides and shows the HDR Tools"
fi
key shift+Tab
crop "$work/strip-2.png" "$strip_area"
differs "$work/strip-1.png" "$work/strip-2.png" || fail "Shift+Tab did not collapse the preset panel"
key shift+Tab
crop "$work/strip-3.png" "$strip_area"
if differs "$work/strip-1.png" "$work/strip-3.png"; then
  fail "a second Shift+Tab did not open the preset panel again"
else
  echo "menu-keys: Shift+Tab collapses and opens the preset panel"
fi

# F: full screen and back, one press each; the menu keys work while the bar is hidden.
key f
sleep 0.5
if full_screen "$window"; then
  echo "menu-keys: F enters full screen"
else
  fail "F did not enter full screen"
fi
key ctrl+comma
preferences=$(xs_wait_window "Preferences" 15)
if [ -z "$preferences" ]; then
  fail "Ctrl+, in full screen did not open the preferences"
else
  echo "menu-keys: Ctrl+, opens the preferences over the hidden menu bar"
  shoot "$out/fullscreen-preferences.png"
  key Escape
  gone "Preferences" || fail "Escape did not close the preferences"
fi
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
full_screen "$window" || fail "closing the preferences left full screen"
key f
sleep 0.5
if full_screen "$window"; then
  fail "F did not leave full screen"
else
  echo "menu-keys: F leaves full screen with one press"
fi
key f
sleep 0.5
full_screen "$window" || fail "F did not enter full screen a second time"
key Escape
sleep 0.5
full_screen "$window" && fail "Escape did not leave full screen"

# Alt+F4: the window manager closes the window; nothing unsaved, so the program ends.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
key alt+F4
ended_with_zero "Alt+F4 with a window manager"

# ---- the menus: the start screen with recent files, File and Help opened by their keys ------
start_program "$menus_program" "${recent[@]}"
window=$(xs_wait_window "$title")
[ -n "$window" ] || die "the menus screen program showed no window"
for _ in $(seq 100); do grep -q "^menus: ready" "$work/app.log" && break; sleep 0.1; done
grep "^menus: ready" "$work/app.log" | sed 's/^/  /' || true
# The window is maximised once its event loop runs, and may get a new native window on the way:
# wait for the maximised one and take it from there.
for _ in $(seq 100); do
  window=$(xs_wait_window "$title" 5)
  [ -n "$window" ] && xprop -id "$window" _NET_WM_STATE 2>/dev/null | grep -q MAXIMIZED_HORZ && break
  sleep 0.1
done
sleep 1
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
sleep 0.5
shoot "$out/welcome.png"
key alt+f
shoot "$out/menu-file.png"
key Escape
key Escape
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
key alt+h
shoot "$out/menu-help.png"
key Escape
key Escape
# The File menu's popup differs from the start screen under it: it opened.
differs "$out/welcome.png" "$out/menu-file.png" || fail "Alt+F did not open the File menu"
differs "$out/welcome.png" "$out/menu-help.png" || fail "Alt+H did not open the Help menu"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
xs_stop_x

# ---- without a window manager: Alt+F4 reaches the Exit entry ---------------------------------
xs_start_x 0
start_program "$program"
window=$(xs_wait_window "$title")
[ -n "$window" ] || die "no window named \"$title\" appeared without a window manager"
xdotool windowfocus --sync "$window" >/dev/null 2>&1 || true
sleep 1
key alt+F4
ended_with_zero "Alt+F4 without a window manager"
xs_stop_x

if [ "$failures" -ne 0 ]; then
  echo "menu-keys: $failures check(s) failed" >&2
  exit 1
fi
echo "menu-keys: every check passed"
