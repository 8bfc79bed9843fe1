#!/usr/bin/env bash
# The whole program end to end as a photographer uses it, on a private X server with a window
# manager and Mesa's software renderer, driven from outside with real keys, clicks and drags
# (xdotool); a screen after every step goes to OUTPUT_DIR:
#   1. start;
#   2. File > Open (Ctrl+O): in the thumbnail browser the folder is chosen by typing its path into
#      the folder dialog, and the photograph's thumbnail is double-clicked;
#   3. the Exposure slider dragged to the right: the value field beside it must follow and the
#      picture must get brighter;
#   4. Ctrl+Z and Ctrl+Shift+Z: the value field and the picture go back and forth;
#   5. File > Save As (Ctrl+Shift+S) as JPEG and as TIFF, the names typed into the dialog; the files
#      are checked with exiftool, identify and tiffinfo (size, bit depth, the edit in the pixels, an
#      EXIF ColorSpace that agrees with the embedded profile);
#   6. the three JPEGs of a bracket dragged from another program's window (an XDND drag) and
#      dropped onto the main window; the merge dialog that opens is accepted; the merged picture
#      is saved as Qoz, closed (Ctrl+W) and opened again (File > Open);
#   7. an edit, then the window closed (Alt+F4): the save question is answered Cancel (the program
#      stays), then "No" (it ends).
# The program must end with 0, without a report of the address, leak or undefined-behaviour
# checkers of a sanitized build.
#
# NVT_KEEP_GL_LOADED, set for a sanitized build, names the module preloaded into the program so
# that Mesa's libraries stay loaded until the leak checker has looked (see xs_gl_preload).
#
#   tools/end_to_end_check.sh HDRZENTOR DRAG_SOURCE TEST_DATA OUTPUT_DIR
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 HDRZENTOR DRAG_SOURCE TEST_DATA OUTPUT_DIR" >&2
  exit 2
fi
program=$1
drag_source=$2
data=$3
out=$4
title="HDR Zentor 2"

XS_NAME=end-to-end
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox xdotool xclip import convert identify exiftool tiffinfo xprop

mkdir -p "$out"
rm -f "$out"/*.png
step=0
screen() { # screen NAME : the whole screen after a step, numbered in order
  step=$((step + 1))
  shoot "$out/$(printf '%02d' "$step")-$1.png"
}

pause() { sleep "${1:-0.8}"; }

key() { # key KEYS... : real key presses to the focused window
  xdotool key --clearmodifiers "$@"
  pause
}

type_text() { # type_text TEXT : typed as keys
  xdotool type --delay 20 "$1"
  pause 0.3
}

click() { # click X Y [COUNT]
  xdotool mousemove --sync "$1" "$2"
  pause 0.2
  xdotool click --repeat "${3:-1}" --delay 120 1
  pause
}

drag() { # drag X1 Y1 X2 Y2 : press, move in steps, release
  local x=$1 y=$2 i
  xdotool mousemove --sync "$x" "$y" mousedown 1
  pause 0.2
  for i in $(seq 1 10); do
    xdotool mousemove --sync $((x + ($3 - x) * i / 10)) $((y + ($4 - y) * i / 10))
    sleep 0.05
  done
  pause 0.2
  xdotool mouseup 1
  pause
}

activate() { # activate WINDOW
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  pause 0.3
}

geometry() { # geometry WINDOW : sets X Y WIDTH HEIGHT of the window's client area on the screen
  xs_geometry "$1"
}

gone() { # gone NAME [SECONDS] : no visible window of that name within the time
  local deadline=$((SECONDS + ${2:-10}))
  while ((SECONDS < deadline)); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  return 1
}

# The mean brightness (0..1) of a part of the screen.
brightness() { # brightness GEOMETRY
  import -window root -crop "$1" +repage "$work/part.png" 2>/dev/null
  convert "$work/part.png" -colorspace Gray -format "%[fx:mean]" info:
}

brighter() { # brighter A B : A is brighter than B by more than 0.01
  awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b + 0.01) }'
}

same() { # same A B : A and B differ by less than 0.005
  awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d < 0.005) }'
}

# The text of the value field at X Y: selected and copied with the keyboard, read from the
# clipboard.
field_text() { # field_text X Y
  printf '' | xclip -selection clipboard
  click "$1" "$2"
  key ctrl+a ctrl+c
  xclip -o -selection clipboard 2>/dev/null || true
}

# A file dialog: the name typed into its file-name field (which has the focus), then Enter.
answer_file_dialog() { # answer_file_dialog TITLE PATH
  local dialog
  dialog=$(xs_wait_window "$1" 30)
  [ -n "$dialog" ] || die "no \"$1\" dialog appeared"
  activate "$dialog"
  key ctrl+a
  type_text "$2"
  screen "$3"
  key Return
}

wait_file() { # wait_file PATH [SECONDS] : the file exists and has stopped growing
  local deadline=$((SECONDS + ${2:-120})) size=-1 now
  while ((SECONDS < deadline)); do
    if [ -s "$1" ]; then
      now=$(stat -c %s "$1")
      [ "$now" = "$size" ] && return 0
      size=$now
    fi
    sleep 0.5
  done
  return 1
}

# Waits until a part of the screen has stopped changing (two equal looks a second apart).
settle() { # settle GEOMETRY [SECONDS]
  local deadline=$((SECONDS + ${2:-120})) changed
  import -window root -crop "$1" +repage "$work/settle-a.png" 2>/dev/null
  while ((SECONDS < deadline)); do
    sleep 1
    import -window root -crop "$1" +repage "$work/settle-b.png" 2>/dev/null
    changed=$(compare -metric AE "$work/settle-a.png" "$work/settle-b.png" null: 2>&1 || true)
    [ "${changed%% *}" = 0 ] && return 0
    mv "$work/settle-b.png" "$work/settle-a.png"
  done
  return 1
}

crop() { # crop FILE GEOMETRY
  import -window root -crop "$2" +repage "$1" 2>/dev/null
}

differs() { # differs A B : more than a few pixels differ
  local changed
  changed=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
  changed=${changed%% *}
  [ "${changed%.*}" -gt 10 ]
}

mean_of() { # mean_of IMAGE : mean grey level 0..1 of an image file
  convert "$1" -colorspace Gray -format "%[fx:mean]" info:
}

# The program's main window fills the 1600 × 1000 screen (maximised at the first start); the
# places below are those of its controls there.
scene_area=900x600+150+100   # inside the fitted photograph
exposure_handle_x=1450       # the Exposure slider's handle at 0 EV
exposure_y=548
exposure_field=40x22+1546+537
exposure_field_x=1564

# While the full-size picture of an edit is rendered, the Save button at the bottom of the tools
# is disabled: its text is grey instead of white.
save_button=60x20+1506+971
rendered() { # rendered [SECONDS] : the Save button is enabled
  local deadline=$((SECONDS + ${1:-300})) brightest
  while ((SECONDS < deadline)); do
    crop "$work/save-button.png" "$save_button"
    brightest=$(convert "$work/save-button.png" -colorspace Gray -format "%[fx:int(100*maxima)]" info: 2>/dev/null || echo 0)
    [ "${brightest:-0}" -gt 80 ] && return 0
    sleep 0.5
  done
  return 1
}

# An edit's rendering from its start to its end: the Save button is disabled (within a while),
# then enabled again.
render_cycle() { # render_cycle
  local deadline=$((SECONDS + 20)) brightest
  while ((SECONDS < deadline)); do
    crop "$work/save-button.png" "$save_button"
    brightest=$(convert "$work/save-button.png" -colorspace Gray -format "%[fx:int(100*maxima)]" info: 2>/dev/null || echo 0)
    [ "${brightest:-0}" -le 80 ] && break
    sleep 0.2
  done
  rendered
}

# Waits until the Exposure value field looks like (or unlike) a saved crop of it.
field_becomes() { # field_becomes like|unlike CROP [SECONDS]
  local deadline=$((SECONDS + ${3:-60}))
  while ((SECONDS < deadline)); do
    crop "$work/field-now.png" "$exposure_field"
    if differs "$work/field-now.png" "$2"; then
      [ "$1" = unlike ] && return 0
    else
      [ "$1" = like ] && return 0
    fi
    sleep 0.5
  done
  return 1
}

# File > Open of a file: Ctrl+O; in the thumbnail browser "Choose" opens the folder dialog, the
# folder is typed into it; the only thumbnail of that folder is double-clicked.
open_through_browser() { # open_through_browser FOLDER LABEL
  key ctrl+o
  local browser
  browser=$(xs_wait_window "Open Image" 30)
  [ -n "$browser" ] || die "File > Open showed no browser"
  geometry "$browser"
  local bx=$X by=$Y
  screen "$2-browser"
  click $((bx + 51)) $((by + 66))
  local folder_dialog
  folder_dialog=$(xs_wait_window "Open Directory" 30)
  [ -n "$folder_dialog" ] || die "Choose showed no folder dialog"
  key ctrl+a
  type_text "$1"
  screen "$2-folder-typed"
  key Return
  gone "Open Directory" || fail "the folder dialog stayed open"
  settle 500x300+$((bx + 10))+$((by + 90)) 60 || true
  screen "$2-folder-shown"
  click $((bx + 76)) $((by + 180)) 2
  gone "Open Image" 30 || fail "the browser stayed open after the double click"
}

save_as() { # save_as PATH LABEL
  # Save As is disabled while a picture renders. The Save button can look enabled for a moment
  # before a render begins, so a key press that opened nothing is pressed again once it is done.
  local dialog="" attempt
  for attempt in 1 2 3; do
    rendered 300 || true
    key ctrl+shift+s
    dialog=$(xs_wait_window "Save File As" 20)
    [ -n "$dialog" ] && break
    echo "end-to-end: Save As opened nothing (attempt $attempt); waiting for the render"
  done
  [ -n "$dialog" ] || die "Save As showed no dialog"
  activate "$dialog"
  key ctrl+a
  type_text "$1"
  screen "$2-save-as"
  key Return
  gone "Save File As" 30 || fail "the Save As dialog stayed open"
  wait_file "$1" 300 || fail "$1 was not written"
  settle 1600x1000+0+0 120 || true
}

ended() { # ended SECONDS : the program has ended within the time; sets code
  local deadline=$((SECONDS + $1))
  while ((SECONDS < deadline)) && kill -0 "$app_pid" 2>/dev/null; do sleep 0.5; done
  if kill -0 "$app_pid" 2>/dev/null; then
    return 1
  fi
  set +e; wait "$app_pid"; code=$?; set -e
  app_pid=""
  return 0
}

# ---- the session --------------------------------------------------------------------------------
xs_start_x 1 1600x1000x24
xs_qt_env
export GALLIUM_DRIVER=llvmpipe QT_XCB_GL_INTEGRATION=xcb_glx
mkdir -p "$work/photos" "$work/bracket" "$work/saved" "$work/merged"
photo_source="$data/jpeg/exiv2-bug922a.jpg"
cp "$photo_source" "$work/photos/"
cp "$data"/hdr/synthetic-bracket/small_{1,2,3}.jpg "$work/bracket/"

LD_PRELOAD=$(xs_gl_preload "$program") "$program" >"$work/app.log" 2>&1 &
app_pid=$!
window=$(xs_wait_window "$title")
[ -n "$window" ] || die "no window named \"$title\" appeared"
activate "$window"
settle 1600x1000+0+0 60 || true
screen started

# ---- 1. File > Open ---------------------------------------------------------------------------
open_through_browser "$work/photos" open
rendered || fail "the photograph was not rendered"
settle 1600x1000+0+0 180 || fail "the window did not settle after the open"
screen opened
xdotool search --onlyvisible --name "^$title\$" >/dev/null || die "the main window has gone"
crop "$work/field-0.png" "$exposure_field"
crop "$work/scene-opened.png" "$scene_area"
opened=$(mean_of "$work/scene-opened.png")
awk -v m="$opened" 'BEGIN { exit !(m > 0.05) }' || fail "the photograph is not shown (mean $opened)"

# ---- 2. the Exposure slider dragged -----------------------------------------------------------
drag "$exposure_handle_x" "$exposure_y" $((exposure_handle_x + 40)) "$exposure_y"
field_becomes unlike "$work/field-0.png" || fail "the value field did not follow the slider"
render_cycle || fail "the edit was not rendered"
settle "$scene_area" 120 || fail "the picture did not settle after the drag"
screen exposure-dragged
crop "$work/field-dragged.png" "$exposure_field"
crop "$work/scene-dragged.png" "$scene_area"
dragged=$(mean_of "$work/scene-dragged.png")
brighter "$dragged" "$opened" || fail "the picture did not get brighter ($opened -> $dragged)"
echo "end-to-end: exposure drag: picture mean $opened -> $dragged"

# ---- 3. undo and redo ---------------------------------------------------------------------------
key ctrl+z
field_becomes like "$work/field-0.png" || fail "Ctrl+Z left the value field changed"
render_cycle || fail "the undone picture was not rendered"
settle "$scene_area" 120 || true
screen undone
crop "$work/scene-undone.png" "$scene_area"
undone=$(mean_of "$work/scene-undone.png")
same "$undone" "$opened" || fail "Ctrl+Z did not bring the picture back ($opened, now $undone)"
key ctrl+shift+z
field_becomes like "$work/field-dragged.png" || fail "Ctrl+Shift+Z did not restore the value field"
render_cycle || fail "the redone picture was not rendered"
settle "$scene_area" 120 || true
screen redone
crop "$work/scene-redone.png" "$scene_area"
redone=$(mean_of "$work/scene-redone.png")
same "$redone" "$dragged" || fail "Ctrl+Shift+Z did not restore the edit ($dragged, now $redone)"
value=$(field_text "$exposure_field_x" "$exposure_y")
echo "end-to-end: Exposure after redo: $value"
awk -v v="$value" 'BEGIN { exit !(v + 0 > 0.5) }' || fail "the value field reads \"$value\" after the drag"

# ---- 4. saved as JPEG and as 16-bit TIFF -------------------------------------------------------
save_as "$work/saved/edited.jpg" jpeg
screen jpeg-saved
save_as "$work/saved/edited.tif" tiff
screen tiff-saved
source_mean=$(convert "$photo_source" -colorspace Gray -format "%[fx:mean]" info:)
for file in "$work/saved/edited.jpg" "$work/saved/edited.tif"; do
  [ -s "$file" ] || continue
  size=$(identify -format "%wx%h" "$file[0]" 2>/dev/null || true)
  [ "$size" = 6000x4000 ] || fail "$(basename "$file") is $size, not 6000x4000"
  mean=$(convert "$file[0]" -colorspace Gray -format "%[fx:mean]" info:)
  brighter "$mean" "$source_mean" || fail "$(basename "$file") is not brighter than the photograph ($source_mean, $mean)"
  echo "end-to-end: $(basename "$file"): $size, mean $mean (photograph $source_mean)"
done
if [ -s "$work/saved/edited.jpg" ]; then
  exiftool -s -s -s -FileType "$work/saved/edited.jpg" | grep -qx JPEG || fail "edited.jpg is not a JPEG to exiftool"
  [ "$(exiftool -s -s -s -BitsPerSample "$work/saved/edited.jpg")" = 8 ] || fail "edited.jpg is not 8 bits per sample"
fi
if [ -s "$work/saved/edited.tif" ]; then
  tiffinfo "$work/saved/edited.tif" >"$work/tiffinfo.txt" 2>&1 || fail "tiffinfo cannot read edited.tif"
  grep -q "Bits/Sample: 16" "$work/tiffinfo.txt" || fail "edited.tif is not 16 bits per sample: $(grep Bits "$work/tiffinfo.txt")"
  grep -q "Image Width: 6000 Image Length: 4000" "$work/tiffinfo.txt" || fail "tiffinfo gives another size"
  [ "$(exiftool -s -s -s -BitsPerSample "$work/saved/edited.tif")" = "16 16 16" ] || fail "exiftool reads another bit depth"
fi
# The EXIF ColorSpace of each save agrees with the profile it embeds (the photograph's says sRGB): sRGB for
# sRGB samples, uncalibrated for any other profile.
for file in "$work/saved/edited.jpg" "$work/saved/edited.tif"; do
  [ -s "$file" ] || continue
  profile=$(exiftool -s -s -s -ProfileDescription "$file")
  space=$(exiftool -s -s -s -ColorSpace "$file")
  case "$profile" in
    "" | *sRGB*) want=sRGB ;;
    *) want=Uncalibrated ;;
  esac
  [ "$space" = "$want" ] || fail "$(basename "$file") embeds \"$profile\" but its EXIF ColorSpace says $space"
  echo "end-to-end: $(basename "$file"): profile \"${profile:-none}\", EXIF ColorSpace $space"
done

# ---- 5. a bracket dropped from another program, merged, saved as Qoz ------------------------------
"$drag_source" "$work"/bracket/small_{1,2,3}.jpg >"$work/drag.log" 2>&1 &
drag_pid=$!
source_window=$(xs_wait_window "Drag Source" 30)
[ -n "$source_window" ] || die "the drag source showed no window"
geometry "$source_window"
activate "$source_window"
drag $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) 600 450
wait "$drag_pid" || fail "the drop was refused: $(cat "$work/drag.log")"
merge=$(xs_wait_window "Merge to HDR" 60)
[ -n "$merge" ] || die "the drop opened no merge dialog"
settle 1600x1000+0+0 60 || true
screen merge-dialog
# "Merge", at the dialog's bottom right, starts the merge.
geometry "$merge"
activate "$merge"
click $((X + 902)) $((Y + 651))
# The dialog closes; its frames are smaller than alignment needs, so once the merged picture is
# there a warning of the same title names them. It is looked at and answered.
deadline=$((SECONDS + 120))
while ((SECONDS < deadline)) && xdotool search --onlyvisible --name "^Merge to HDR\$" 2>/dev/null | grep -qx "$merge"; do
  sleep 0.2
done
warning=""
deadline=$((SECONDS + 120))
while [ -z "$warning" ] && ((SECONDS < deadline)); do
  warning=$(xdotool search --onlyvisible --name "^Merge to HDR\$" 2>/dev/null | grep -vx "$merge" | head -n 1 || true)
  [ -n "$warning" ] || sleep 0.2
done
if [ -n "$warning" ]; then
  screen unaligned-warning
  activate "$warning"
  key Return
else
  fail "no word about the frames that could not be aligned"
fi
gone "Merge to HDR" 30 || fail "the merge dialog stayed open"
rendered 600 || fail "the merged picture was not rendered"
settle 1600x1000+0+0 120 || true
screen merged
crop "$work/scene-merged.png" "$scene_area"
awk -v m="$(mean_of "$work/scene-merged.png")" 'BEGIN { exit !(m > 0.05) }' || fail "the merged picture is not shown"
save_as "$work/merged/merged.qoz" qoz
screen qoz-saved
[ -s "$work/merged/merged.qoz" ] && echo "end-to-end: merged.qoz: $(stat -c %s "$work/merged/merged.qoz") bytes"

# ---- 6. the Qoz file closed and opened again --------------------------------------------------------
key ctrl+w
settle 1600x1000+0+0 60 || true
screen merged-closed
open_through_browser "$work/merged" reopen
rendered 600 || fail "the reopened Qoz file was not rendered"
settle 1600x1000+0+0 120 || true
screen qoz-reopened
crop "$work/scene-reopened.png" "$scene_area"
reopened=$(mean_of "$work/scene-reopened.png")
awk -v m="$reopened" 'BEGIN { exit !(m > 0.05) }' || fail "the reopened Qoz file is not shown (mean $reopened)"

# ---- 7. an edit, then the window closed with the save question answered --------------------------
crop "$work/field-0.png" "$exposure_field"
drag "$exposure_handle_x" "$exposure_y" $((exposure_handle_x + 25)) "$exposure_y"
field_becomes unlike "$work/field-0.png" || fail "the value field did not follow the slider on the Qoz picture"
render_cycle || true
screen qoz-edited
question_box() { # the save question: a second window of the program's name
  local deadline=$((SECONDS + 30)) id
  while ((SECONDS < deadline)); do
    for id in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
      [ "$id" != "$window" ] && { echo "$id"; return; }
    done
    sleep 0.3
  done
}
activate "$window"
key alt+F4
box=$(question_box)
[ -n "$box" ] || die "closing with an unsaved edit asked nothing"
screen close-question
key Escape
pause 2
kill -0 "$app_pid" 2>/dev/null || die "the program ended although the question was cancelled"
screen close-cancelled
activate "$window"
key alt+F4
box=$(question_box)
[ -n "$box" ] || die "the second close asked nothing"
geometry "$box"
screen close-question-again
# "Don't Save" is the button left of the others; Tab walks the buttons from the default one
# (Save, Cancel, Don't Save). Every modified document asks in turn.
answered=0
while [ -n "$box" ] && [ "$answered" -lt 5 ]; do
  activate "$box"
  key Tab Tab
  key Return
  answered=$((answered + 1))
  for _ in $(seq 20); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -0 "$app_pid" 2>/dev/null || break
  box=$(question_box)
  [ -n "$box" ] && screen close-question-next
done
echo "end-to-end: $answered save question(s) answered \"Don't Save\""
code=""
ended 120 || { fail "the program did not end after \"Don't Save\""; kill "$app_pid" 2>/dev/null || true; }
[ -n "$code" ] && [ "$code" != 0 ] && fail "the program ended with $code"
if grep -q "ERROR: AddressSanitizer\|ERROR: LeakSanitizer\|runtime error:" "$work/app.log"; then
  fail "the sanitizers reported:"
  grep -v "^    #\|^  *0x" "$work/app.log" | grep -A6 "ERROR\|runtime error" | head -40 | sed 's/^/  program: /' >&2
fi
cp "$work/app.log" "$out/program.log"
[ "$failures" = 0 ] || exit 1
echo "end-to-end: every step passed"
