#!/usr/bin/env bash
# The Edit menu's Paste and Copy in the running program, on a private X server with a window
# manager, with xclip as the other program:
#   - a PNG that xclip offers, pasted with Ctrl+V, is shown exactly as the same photograph opened
#     from a file (an 8-bit TIFF of the same pixels);
#   - toned (Exposure 0.7, Contrast 20, Saturation 50), then copied with Ctrl+C, the clipboard as
#     xclip reads it holds the picture on screen, not the untoned one.
# The screens go to OUTPUT_DIR (opened.png, pasted.png, toned.png, copied.png, and the whole
# screens screen-*.png); the figures (mean, spread, RMSE) are printed.
#
#   tools/clipboard_screen_check.sh PROGRAM PHOTO_PNG PHOTO_TIFF OUTPUT_DIR
#
# The photograph must be smaller than the view, so that it is shown at 1:1 in the fitted view.
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 PROGRAM PHOTO_PNG PHOTO_TIFF OUTPUT_DIR" >&2
  exit 2
fi
program=$1
png=$(realpath "$2")
tiff=$(realpath "$3")
out=$4
title="HDR Zentor 2"

XS_NAME=clipboard-screen
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox xdotool import convert compare xprop xclip

mkdir -p "$out"
# The places of the window's parts on a 1600 x 1000 screen (the window maximised at the first
# start): the main button below the tools, the value fields of the tools, an empty part of the view.
save_button=60x20+1506+971
exposure_y=548 contrast_y=663 saturation_y=691 field_x=1564
empty_x=300 empty_y=200
tab_bar=600x20+0+45

key() { xdotool key --clearmodifiers "$@"; sleep 0.8; }

# While a picture renders, the main button below the tools is disabled: its text is grey.
enabled() { # enabled [SECONDS]
  local deadline=$((SECONDS + ${1:-120})) brightest
  while ((SECONDS < deadline)); do
    import -window root -crop "$save_button" +repage "$work/button.png" 2>/dev/null || true
    brightest=$(convert "$work/button.png" -colorspace Gray -format "%[fx:int(100*maxima)]" info: 2>/dev/null || echo 0)
    [ "${brightest:-0}" -gt 80 ] && return 0
    sleep 0.5
  done
  return 1
}

# The photograph's place in the view: the box around what is not the view's background.
picture_box() { # picture_box SCREEN : prints WxH+X+Y
  local background box
  background=$(convert "$1" -format '%[pixel:p{'"$empty_x,$empty_y"'}]' info:)
  box=$(convert "$1" -crop 1000x600+100+100 +repage -bordercolor "$background" -border 1 -fuzz 2% -trim \
    -format "%w %h %X %Y" info:)
  read -r w h x y <<<"$box"
  echo "${w}x${h}+$((100 + x - 1))+$((100 + y - 1))"
}

figures() { # figures FILE : mean and spread of the channels, 0..1
  convert "$1" -format "mean %[fx:mean] spread %[fx:standard_deviation]" info:
}

rmse() { # rmse A B : 0..1
  { compare -metric RMSE "$1" "$2" null: 2>&1 || true; } | sed -n 's/.*(\(.*\)).*/\1/p'
}

below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

xs_start_x 1 1600x1000x24
xs_qt_env
export GALLIUM_DRIVER=llvmpipe QT_XCB_GL_INTEGRATION=xcb_glx
xs_start_with_recent "$program" "$tiff" "$title"

# The photograph opened from the recent files.
key alt+f
key 1
enabled 300 || die "the photograph from the recent files was not shown"
sleep 2
import -window root "$out/screen-opened.png"
box=$(picture_box "$out/screen-opened.png")
size=$(identify -format "%wx%h" "$png")
[ "${box%%+*}" = "$size" ] || die "the opened photograph is not shown at 1:1 ($box, the file is $size)"
convert "$out/screen-opened.png" -crop "$box" +repage "$out/opened.png"
echo "clipboard-screen: photograph $(figures "$png")"
echo "clipboard-screen: opened from the file $(figures "$out/opened.png"), RMSE $(rmse "$out/opened.png" "$png") to the photograph"

# The PNG on the clipboard, pasted with Ctrl+V.
timeout 600 xclip -selection clipboard -t image/png -i "$png" &
xs_pids+=($!)
for _ in $(seq 100); do
  xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q "image/png" && break
  sleep 0.1
done
xdotool mousemove --sync "$empty_x" "$empty_y" click 1
sleep 0.5
import -window root -crop "$tab_bar" +repage "$work/tabs-before.png"
key ctrl+v
sleep 2
enabled 300 || die "the pasted picture was not shown"
sleep 2
import -window root "$out/screen-pasted.png"
convert "$out/screen-pasted.png" -crop "$tab_bar" +repage "$work/tabs-after.png"
changed=$({ compare -metric AE "$work/tabs-before.png" "$work/tabs-after.png" null: 2>&1 || true; } | grep -Eo '^[0-9]+')
[ "${changed:-0}" -gt 50 ] || die "Ctrl+V made no new document"
convert "$out/screen-pasted.png" -crop "$box" +repage "$out/pasted.png"
pasted_rmse=$(rmse "$out/pasted.png" "$out/opened.png")
echo "clipboard-screen: pasted $(figures "$out/pasted.png"), RMSE $pasted_rmse to the opened file"
below "$pasted_rmse" 0.005 || fail "the pasted picture does not look like the same photograph opened from the file"

# Toned in the value fields, then Ctrl+C with the focus away from the fields.
for field in "$exposure_y 0.7" "$contrast_y 20" "$saturation_y 50"; do
  read -r y value <<<"$field"
  xdotool mousemove --sync "$field_x" "$y" click 1
  sleep 0.3
  key ctrl+a
  xdotool type --delay 30 "$value"
  key Return
  sleep 1
done
enabled 300 || die "the toned picture was not shown"
sleep 3
import -window root "$out/screen-toned.png"
convert "$out/screen-toned.png" -crop "$box" +repage "$out/toned.png"
echo "clipboard-screen: toned $(figures "$out/toned.png"), RMSE $(rmse "$out/toned.png" "$out/pasted.png") to the untoned"
xdotool mousemove --sync "$empty_x" "$empty_y" click 1
sleep 0.5
key ctrl+c
sleep 2
timeout 60 xclip -selection clipboard -t image/png -o >"$out/copied.png" || fail "xclip could not read the copied picture"
copied_rmse=$(rmse "$out/copied.png" "$out/toned.png")
echo "clipboard-screen: copied $(figures "$out/copied.png"), RMSE $copied_rmse to the screen, $(rmse "$out/copied.png" "$out/pasted.png") to the untoned"
below "$copied_rmse" 0.005 || fail "the clipboard does not hold the picture on screen"

[ "$failures" = 0 ] || exit 1
echo "clipboard-screen: a pasted picture looks as opened from its file, and Copy gives the picture on screen"
