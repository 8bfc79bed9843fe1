#!/usr/bin/env bash
# The clipboard tasks against a real X11 clipboard on a private X server, with xclip as the other
# program: a picture copied by us reads back through xclip as the same picture, carrying an sRGB
# colour profile (read back with exiftool and checked with lcms2's transicc), and a picture xclip
# offers pastes into a new image state that is the same picture again (within the rounding of the
# display conversion).
#
#   tools/clipboard_check.sh CLIPBOARD_PROBE PHOTOGRAPH
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 CLIPBOARD_PROBE PHOTOGRAPH" >&2
  exit 2
fi
probe=$1
photograph=$2

XS_NAME=clipboard
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb xclip convert compare exiftool transicc

xs_start_x 0
xs_qt_env

convert "$photograph" -strip "$work/in.png" 2>/dev/null

# Pixels that differ by more than 2 % in any channel; the display conversion rounds twice.
differing() { # differing A B
  { compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1 >/dev/null || true; } | grep -Eo '^[0-9]+' | head -1
}

# Copy: our picture on the clipboard, read by xclip.
mkfifo "$work/hold"
"$probe" copy "$work/in.png" <"$work/hold" >"$work/copy.log" 2>&1 &
copy_pid=$!
xs_pids+=("$copy_pid")
exec 4>"$work/hold"
# A sanitised build starts slowly on a busy machine: up to two minutes.
for _ in $(seq 1200); do grep -q "^ready" "$work/copy.log" && break; sleep 0.1; done
if ! grep -q "^ready" "$work/copy.log"; then
  fail "the copy did not reach the clipboard: $(cat "$work/copy.log")"
else
  xclip -selection clipboard -t TARGETS -o >"$work/targets" 2>&1 || true
  grep -q "image/png" "$work/targets" || fail "the clipboard offers no PNG: $(tr '\n' ' ' <"$work/targets")"
  timeout 60 xclip -selection clipboard -t image/png -o >"$work/copied.png" || fail "xclip could not read the picture"
  n=$(differing "$work/in.png" "$work/copied.png")
  [ "$n" = 0 ] || fail "the copied picture differs from the original in $n pixels"
  echo "clipboard: copy gives the picture back ($(identify -format '%wx%h' "$work/copied.png"), $n pixels differ)"
  # The picture says what its numbers mean: the PNG carries a profile, and colours converted from
  # it into lcms2's own sRGB come out as they went in (through an Adobe RGB profile pure red would
  # come out as 295 0 0).
  exiftool -b -ICC_Profile "$work/copied.png" >"$work/copied.icc" 2>/dev/null || true
  if [ ! -s "$work/copied.icc" ]; then
    fail "the copied picture carries no colour profile"
  else
    colours="255 0 0  0 255 0  0 0 255  128 128 128  200 150 30  10 10 10"
    worst=$(echo "$colours" | xargs -n 3 | transicc -i "$work/copied.icc" -o '*sRGB' -t1 -n 2>/dev/null |
      awk -v expected="$colours" 'BEGIN { n = split(expected, v, " ") }
        NF == 3 { for (i = 1; i <= 3; i++) { d = $i - v[++k]; if (d < 0) d = -d; if (d > w) w = d } }
        END { if (k != n) print "none"; else printf "%.2f\n", w }')
    if [ "$worst" = none ] || awk -v w="$worst" 'BEGIN { exit !(w > 2) }'; then
      fail "the copied picture's profile is not sRGB (colours through it differ by up to $worst levels)"
    else
      echo "clipboard: the copy carries an sRGB profile ($(exiftool -s3 -ProfileDescription "$work/copied.png"), colours through it within $worst levels)"
    fi
  fi
fi
exec 4>&-
# The copy's program lets go of the clipboard when it ends.
for _ in $(seq 600); do kill -0 "$copy_pid" 2>/dev/null || break; sleep 0.1; done
kill "$copy_pid" 2>/dev/null || true
wait "$copy_pid" 2>/dev/null || true

# Paste: xclip offers the picture, we paste it into a new state and save a copy of it.
timeout 170 xclip -selection clipboard -t image/png -i "$work/in.png" &
xs_pids+=($!)
# Until xclip owns the clipboard.
for _ in $(seq 300); do
  xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q "image/png" && break
  sleep 0.1
done
if "$probe" paste "$work/pasted.png" >"$work/paste.log" 2>&1; then
  n=$(differing "$work/in.png" "$work/pasted.png")
  [ "$n" = 0 ] || fail "the pasted picture differs from the original in $n pixels"
  echo "clipboard: paste gives the picture back ($(grep "clipboard picture" "$work/paste.log"), $n pixels differ)"
else
  fail "the paste failed: $(cat "$work/paste.log")"
fi

# At exit the Edit commands' clipboard helper takes away only its own picture: another program's
# (xclip's, still offered from above) stays.
if "$probe" exit foreign >"$work/exit.log" 2>&1; then
  xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q "image/png" ||
    fail "another program's picture was taken from the clipboard"
  echo "clipboard: $(grep "^exit:" "$work/exit.log")"
else
  fail "another program's picture was taken from the clipboard: $(cat "$work/exit.log")"
fi
if "$probe" exit own >"$work/exit-own.log" 2>&1; then
  echo "clipboard: $(grep "^exit:" "$work/exit-own.log")"
else
  fail "our picture stayed on the clipboard: $(cat "$work/exit-own.log")"
fi

[ "$failures" = 0 ] || exit 1
echo "clipboard: all checks passed"
