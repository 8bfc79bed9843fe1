#!/usr/bin/env bash
# The menu bar's keys pressed as a user presses them, on a private X server with a window manager
# (and once without one), against the running program: each key does exactly one thing.
#   - Ctrl+F without a document asks for the extended export formats (and nothing else);
#   - F enters full screen, and F alone leaves it again; in full screen the menu keys still work
#     (Ctrl+, opens the preferences over the hidden bar);
#   - Tab hides and shows the HDR Tools, Shift+Tab collapses and opens the preset panel;
#   - Alt+F4 ends the program with 0, through the window manager and without one;
#   - with the first RECENT_FILE (a photograph) opened from the File menu: Alt held alone, or with
#     Shift, leaves the main button below the tools at "Save"; Alt held with X or F5 turns it to
#     "Reset" until that key is let go, in and out of a value field; leaving the window ends
#     "Reset" too; a value typed into the Exposure field and Enter is
#     undone by Ctrl+Z and redone by Ctrl+Shift+Z while the field keeps the focus.
# With the menus screen program: the start screen with recent files, the File menu opened by
# Alt+F and the Help menu opened by Alt+H are saved to OUTPUT_DIR (welcome.png, menu-file.png,
# menu-help.png); the program's own screens with the main button reading Reset and Save and the
# typed value done, undone and redone go there too (main-button-*.png, typed-value*.png).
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
photo=${recent[0]} # a photograph, opened from the recent files
title="HDR Zentor 2"

XS_NAME=menu-keys
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox xdotool import convert compare xprop xclip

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

click() { # click X Y : a left click there, with a pause for the program
  xdotool mousemove --sync "$1" "$2"
  sleep 0.2
  xdotool click 1
  sleep 0.8
}

mean_of() { # mean_of IMAGE : mean grey level 0..1
  convert "$1" -colorspace Gray -format "%[fx:mean]" info:
}

brighter() { # brighter A B : A is brighter than B by more than 0.01
  awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b + 0.01) }'
}

same() { # same A B : A and B differ by less than 0.005
  awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d < 0.005) }'
}

# While a picture renders, the main button below the tools is disabled: its text is grey
# instead of white.
enabled() { # enabled GEOMETRY [SECONDS] : the button there is enabled within the time
  local deadline=$((SECONDS + ${2:-120})) brightest
  while ((SECONDS < deadline)); do
    import -window root -crop "$1" +repage "$work/enabled.png" 2>/dev/null || true
    brightest=$(convert "$work/enabled.png" -colorspace Gray -format "%[fx:int(100*maxima)]" info: 2>/dev/null || echo 0)
    [ "${brightest:-0}" -gt 80 ] && return 0
    sleep 0.5
  done
  return 1
}

rendered_again() { # rendered_again GEOMETRY : the button there goes disabled (briefly), then enabled
  local deadline=$((SECONDS + 10)) brightest
  while ((SECONDS < deadline)); do
    import -window root -crop "$1" +repage "$work/enabled.png" 2>/dev/null || true
    brightest=$(convert "$work/enabled.png" -colorspace Gray -format "%[fx:int(100*maxima)]" info: 2>/dev/null || echo 0)
    [ "${brightest:-0}" -le 80 ] && break
    sleep 0.2
  done
  enabled "$1" 300 && sleep 1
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

# ---- with a photograph: the main button under Alt, and a typed value undone and redone --------
# The photograph is opened from the recent files (File menu, entry 1). The window fills a
# 1600 x 1000 screen (maximised at the first start); the places below are those of its tools.
save_button=60x20+1506+971   # the main button below the tools
exposure_x=1564 exposure_y=548
scene_area=900x600+150+100   # inside the fitted photograph

xs_start_x 1 1600x1000x24
export GALLIUM_DRIVER=llvmpipe QT_XCB_GL_INTEGRATION=xcb_glx
rm -rf "$work/home"
xs_start_with_recent "$program" "$photo" "$title"
key alt+f
key 1
enabled "$save_button" 300 || die "the photograph from the recent files was not shown"
sleep 1
crop "$work/button-save.png" "$save_button"
crop "$work/scene-opened.png" "$scene_area"

# The text of the focused value field, selected and copied with its own keys.
field_text() {
  printf '' | xclip -selection clipboard
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.3
  xclip -o -selection clipboard 2>/dev/null || true
}
hold() { xdotool keydown "$1"; sleep 0.6; }
let_go() { xdotool keyup "$1"; sleep 0.6; }
reads() { # reads Save|Reset WHEN : the main button reads that, judged against its look as Save
  crop "$work/button-now.png" "$save_button"
  local now=Save
  differs "$work/button-now.png" "$work/button-save.png" && now=Reset
  if [ "$now" = "$1" ]; then
    echo "menu-keys: $2: the main button reads $1"
  else
    fail "$2: the main button reads $now, not $1"
  fi
}

hold alt
reads Save "Alt held alone"
hold x
reads Reset "Alt held, then X"
shoot "$out/main-button-reset.png"
cp "$work/button-now.png" "$out/main-button-reset-crop.png"
let_go x
reads Save "X let go"
let_go alt
hold alt
hold shift
reads Save "Alt held, then Shift"
let_go shift
let_go alt
reads Save "Alt and Shift let go"

# The same with the keyboard focus in the Exposure value field.
click "$exposure_x" "$exposure_y"
hold alt
hold shift
reads Save "Alt and Shift in the value field"
let_go alt
let_go shift
reads Save "Alt and Shift let go in the value field"
hold alt
hold F5
reads Reset "Alt and F5 in the value field"
let_go F5
reads Save "F5 let go in the value field"
let_go alt

# Leaving the window ends Reset too. (A click while Alt is held belongs to the window manager,
# which moves the window with it; Alt+X would be typing in the field, which takes it.)
hold alt
hold F5
xdotool windowminimize --sync "$window" >/dev/null 2>&1 || true
sleep 0.5
let_go F5
let_go alt
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
sleep 1
reads Save "the window left while Alt and F5 were held"
shoot "$out/main-button-save.png"

# A value typed into the Exposure field and Enter; Ctrl+Z and Ctrl+Shift+Z with the focus still
# in the field take it back and bring it again.
click "$exposure_x" "$exposure_y"
key ctrl+a
xdotool type --delay 20 "1.5"
key Return
rendered_again "$save_button" || fail "the typed value was not rendered"
crop "$work/scene-typed.png" "$scene_area"
brighter "$(mean_of "$work/scene-typed.png")" "$(mean_of "$work/scene-opened.png")" \
  || fail "the typed exposure 1.5 did not brighten the picture"
shoot "$out/typed-value.png"
[ "$(field_text)" = 1.5 ] || fail "the Exposure field does not show the typed 1.5"
key ctrl+z
rendered_again "$save_button" || fail "the undone value was not rendered"
[ "$(field_text)" = 0.00 ] || fail "Ctrl+Z in the value field left it at \"$(field_text)\""
crop "$work/scene-undone.png" "$scene_area"
if same "$(mean_of "$work/scene-undone.png")" "$(mean_of "$work/scene-opened.png")"; then
  echo "menu-keys: Ctrl+Z in the value field undoes the typed value"
else
  fail "Ctrl+Z in the value field did not bring the picture back"
fi
shoot "$out/typed-value-undone.png"
key ctrl+shift+z
rendered_again "$save_button" || fail "the redone value was not rendered"
[ "$(field_text)" = 1.50 ] || fail "Ctrl+Shift+Z in the value field left it at \"$(field_text)\""
crop "$work/scene-redone.png" "$scene_area"
if same "$(mean_of "$work/scene-redone.png")" "$(mean_of "$work/scene-typed.png")"; then
  echo "menu-keys: Ctrl+Shift+Z in the value field redoes it"
else
  fail "Ctrl+Shift+Z in the value field did not bring the typed value back"
fi
shoot "$out/typed-value-redone.png"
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
