#!/usr/bin/env bash
# Plays the host application of the plug-in program on a private X server with a window manager:
# starts HDRZentor2LRPlugin as a host does (image, marker, communicator file and target folder on
# the command line, or in an option file), reads the communicator file as the host would, saves
# through the reimport dialog with real keys, and checks what the host finds afterwards. Screens of
# the plug-in window, of the reimport dialog, of the message about a missing image, of the message
# naming the files a hand-off passed over, of a lone picture cut short, of saves under a file-size
# limit, of a named pipe handed over, of a name with a line feed refused and of a name that is no
# valid UTF-8 go to OUTPUT_DIR.
#
#   tools/plugin_host_check.sh PLUGIN_PROGRAM PHOTOGRAPH OUTPUT_DIR
#
# The program's installed data (the colour-space profiles the TIFF writer embeds) is found through
# XDG_DATA_DIRS, as the build tree's share folder when run from the build (ctest sets it).
# NVT_FOREIGN_FILE_SIZE_HANDLER names the module that plays a library installing its own handler
# for the file-size signal (tests/app/support/foreign_file_size_handler.c); ctest sets it.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 PLUGIN_PROGRAM PHOTOGRAPH OUTPUT_DIR" >&2
  exit 2
fi
program=$(realpath "$1")
photograph=$(realpath "$2")
out=$3

XS_NAME=host
# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xs_require Xvfb openbox xdotool import convert xprop tiffinfo
[ -f "${NVT_FOREIGN_FILE_SIZE_HANDLER:-}" ] ||
  die "NVT_FOREIGN_FILE_SIZE_HANDLER does not name the module of a foreign file-size handler (ctest sets it)"

# wait_window NAME: the id of the first visible window whose title is NAME, waiting up to 30 s.
wait_window() {
  xs_wait_window "$1" 30
}

# other_windows NAME WINDOW : the visible windows titled NAME other than WINDOW, one a line.
other_windows() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "$2" || true
}

# wait_other_window NAME WINDOW : the first visible window titled NAME other than WINDOW (a message
# that bears the program's own title beside its window), waiting up to 30 s; empty if none came.
wait_other_window() {
  local id="" deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    id=$(other_windows "$1" "$2" | head -1)
    [ -n "$id" ] && break
    [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null && break
    sleep 0.1
  done
  echo "$id"
}

# preload: the modules preloaded into the program: the GL keeper of a sanitized build and, with
# $foreign set, the library that keeps installing its own handler for the file-size signal (after
# the sanitizer's runtime, which must come first).
preload() {
  local list
  list=$(xs_gl_preload "$program")
  if [ -n "${foreign:-}" ]; then
    [ -n "$list" ] || list=$(ldd "$program" | awk '/libasan/ { print $3 }')
    list="${list:+$list:}$NVT_FOREIGN_FILE_SIZE_HANDLER"
  fi
  echo "$list"
}

# start ARGS...: runs the program in $work/run as a host would; with $file_size_limit set (KiB),
# under that file-size limit ("ulimit -f"), the signal as a shell leaves it.
start() {
  mkdir -p "$work/run"
  (
    cd "$work/run"
    trap - XFSZ
    [ -z "${file_size_limit:-}" ] || ulimit -S -f "$file_size_limit"
    LD_PRELOAD=$(preload) exec "$program" "$@"
  ) >"$work/app.log" 2>&1 &
  app_pid=$!
}

# settings [OPENCL]: the program's settings as on a first start (the site never reached: a closed
# loopback port), with the OpenCL preference when given ("all": every device, PoCL's CPU device
# here; "cpu": none).
settings() {
  mkdir -p "$XDG_CONFIG_HOME/NVT"
  printf '[General]\nPreferencesOpenCL=%s\n[Settings]\nSiteAddress=http://127.0.0.1:9/\n' "${1:-all}" \
    >"$XDG_CONFIG_HOME/NVT/HDR Zentor 2.conf"
}

# finish: waits up to 30 s for the program to end; its exit code in $code.
finish() {
  code=""
  for _ in $(seq 300); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    fail "the program did not end"
    shoot "$out/not-ended.png"
    kill "$app_pid" 2>/dev/null || true
  fi
  set +e; wait "$app_pid"; code=$?; set -e
  app_pid=""
}

# close_window ID: the window manager's close (Alt+F4), as a user closes the window.
close_window() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers alt+F4
}

heartbeat_re='^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$'

mkdir -p "$out"
xs_start_x 1
xs_qt_env
settings

# The host's image: a TIFF made from the photograph by an independent tool.
convert "$photograph" "$work/img.tif" 2>/dev/null || true
[ -s "$work/img.tif" ] || die "the host's TIFF could not be made"

# 1. A full exchange: heartbeat, Save through the reimport dialog, the saved path and "Success".
#    The host's folder has a non-ASCII name; an earlier line of the communicator file stays.
target="$work/Ausgabe Zentör"
mkdir -p "$target"
report="$work/report.txt"
printf 'earlier\n' >"$report"
start "$work/img.tif" -nvt_zentor_plugin "-lr_communicator_file=$report" "-base_dir=$target"
window=$(wait_window "HDR Zentor 2")
[ -n "$window" ] || die "the plug-in window did not show"
# The heartbeat: about two lines a second.
for _ in $(seq 200); do
  [ "$(grep -cE "$heartbeat_re" "$report" || true)" -ge 2 ] && break
  sleep 0.1
done
before=$(grep -cE "$heartbeat_re" "$report" || true)
sleep 3
after=$(grep -cE "$heartbeat_re" "$report" || true)
beats=$((after - before))
{ [ "$beats" -ge 4 ] && [ "$beats" -le 8 ]; } || fail "$beats heartbeat lines in 3 s (expected about 6)"
sleep 1
shoot "$out/plugin-window.png"

xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key --clearmodifiers ctrl+s
dialog=$(wait_window "Reimport Settings")
[ -n "$dialog" ] || die "Save did not open the reimport dialog"
sleep 1
shoot "$out/reimport-dialog.png"
xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Return
finish
[ "$code" = 0 ] || { shoot "$out/after-save-failure.png"; grep -v "^    #\|^  *0x" "$work/app.log" | tail -20 >&2; }
[ "$code" = 0 ] || fail "the program ended with $code after the reimport (expected 0)"
sleep 1.2 # a heartbeat after the final lines would show by now
[ -f "$target/img.tif" ] || fail "no img.tif in the host's folder"
tiffinfo "$target/img.tif" >/dev/null 2>&1 || fail "the saved img.tif is not a TIFF file tiffinfo reads"
[ -f "$target/img.qoz" ] || fail "no Qoz copy beside the saved image"
ls "$target" | grep -q '\.tmp$' && fail "a temporary file was left in the host's folder"
mapfile -t lines <"$report"
n=${#lines[@]}
[ "$n" -ge 5 ] || fail "only $n lines in the communicator file"
[ "${lines[0]}" = "earlier" ] || fail "the communicator file was not appended to"
for ((i = 1; i < n - 2; i++)); do
  [[ "${lines[$i]}" =~ $heartbeat_re ]] || fail "line $((i + 1)) is not a heartbeat: ${lines[$i]}"
done
[ "${lines[$((n - 2))]}" = "$target/img.tif" ] || fail "saved-path line: '${lines[$((n - 2))]}' (expected '$target/img.tif')"
[ "${lines[$((n - 1))]}" = "Success" ] || fail "last line: '${lines[$((n - 1))]}' (expected Success)"
grep -q $'\r' "$report" && fail "the communicator file has carriage returns"
[ "$(tail -c1 "$report" | od -An -c | tr -d ' ')" = '\n' ] || fail "the communicator file does not end with a line feed"
iconv -f UTF-8 -t UTF-8 "$report" >/dev/null 2>&1 || fail "the communicator file is not UTF-8"
head -c3 "$report" | grep -q "^ear" || fail "the communicator file starts with a byte-order mark"
echo "host: exchange 1 (save) wrote $n lines"

# 2. Without the marker nothing on the command line is acted on, and no file is touched.
rm -f "$work/untouched.txt"
start "$work/img.tif" "-lr_communicator_file=$work/untouched.txt" "-base_dir=$target"
window=$(wait_window "HDR Zentor 2")
[ -n "$window" ] || die "the window did not show without the marker"
sleep 2
[ -e "$work/untouched.txt" ] && fail "a communicator file was written without the marker"
close_window "$window"
finish
[ "$code" = 0 ] || fail "closing the window ended with $code (expected 0)"

# 3. A communicator file named "false" is no file at all; closing the window writes nothing.
start "$work/img.tif" -nvt_zentor_plugin "-lr_communicator_file=false" "-base_dir=$target"
window=$(wait_window "HDR Zentor 2")
[ -n "$window" ] || die "the window did not show"
sleep 2
[ -e "$work/run/false" ] && fail "a file named false was written"
close_window "$window"
finish
[ "$code" = 0 ] || fail "closing the window ended with $code (expected 0)"

# 4. The options in a host's option file (deleted once read); closing the window ends the run with
#    heartbeat lines only.
report4="$work/report4.txt"
options="$work/run/job.lrexportdata"
mkdir -p "$work/run"
printf -- '-lr_communicator_file=%s\n-base_dir=%s\n' "$report4" "$target" >"$options"
cp "$photograph" "$work/second.jpg"
start "$work/second.jpg" -nvt_zentor_plugin "$options"
window=$(wait_window "HDR Zentor 2")
[ -n "$window" ] || die "the window did not show with an option file"
for _ in $(seq 100); do [ -s "$report4" ] && break; sleep 0.1; done
sleep 1
[ -e "$options" ] && fail "the option file was not deleted"
close_window "$window"
finish
[ "$code" = 0 ] || fail "closing the window ended with $code (expected 0)"
if [ ! -s "$report4" ]; then
  fail "no heartbeat from the option file's communicator file"
else
  grep -vqE "$heartbeat_re" "$report4" && fail "closing the window wrote more than heartbeat lines: $(tr '\n' ' ' <"$report4")"
fi
[ -e "$target/second.tif" ] && fail "closing the window saved an image"

# 5. An image that is not there: the host reads "Cancel" at once, while the user is still being
#    told why; closing the message (Enter) ends the program, and nothing follows "Cancel".
report5="$work/report5.txt"
start "$work/missing.tif" -nvt_zentor_plugin "-lr_communicator_file=$report5" "-base_dir=$target"
box=$(wait_window "Error")
[ -n "$box" ] || die "no message about the missing image"
sleep 1
[ "$(cat "$report5" 2>/dev/null)" = "Cancel" ] || fail "while the message is up the communicator file reads '$(tr '\n' ' ' <"$report5" 2>/dev/null)' (expected Cancel)"
shoot "$out/missing-image.png"
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Return
finish
[ "$code" = 0 ] || fail "the program ended with $code after the message (expected 0)"
sleep 1.2
[ "$(cat "$report5" 2>/dev/null)" = "Cancel" ] || fail "the communicator file reads '$(tr '\n' ' ' <"$report5")' after the run (expected Cancel alone)"
echo "host: exchange 5 (missing image) answered Cancel at once"

# 6. The host's image comes among files that cannot be edited: a side file and a file of types this
#    program does not open, an empty picture and one that is not there. The image opens and the
#    exchange runs ("Cancel" never comes); one message, under the program's own title since a
#    picture opened, names the other files while the heartbeat goes on, and closing it leaves the
#    image to edit.
report6="$work/report6.txt"
printf 'not a picture\n' >"$work/img.xmp"
printf '8BPS\0\1' >"$work/layers.psd"
: >"$work/empty.jpg"
start "$work/img.xmp" "$work/layers.psd" "$work/img.tif" "$work/empty.jpg" "$work/missing.jpg" -nvt_zentor_plugin \
  "-lr_communicator_file=$report6" "-base_dir=$target"
window=$(wait_window "HDR Zentor 2")
[ -n "$window" ] || die "the window did not show for an image among files that cannot be edited"
box=$(wait_other_window "HDR Zentor 2" "$window")
if [ -z "$box" ]; then
  fail "no message named the files passed over"
else
  sleep 1.2
  grep -q Cancel "$report6" 2>/dev/null && fail "the exchange was cancelled while an image was left to edit"
  grep -qE "$heartbeat_re" "$report6" 2>/dev/null || fail "no heartbeat while the message is up"
  [ "$(other_windows "HDR Zentor 2" "$window" | wc -l)" = 1 ] || fail "more than one message"
  [ -z "$(xdotool search --onlyvisible --name "^Error$" 2>/dev/null)" ] || fail "a message titled Error came up although the image opened"
  shoot "$out/passed-over.png"
  xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers Return
fi
sleep 1
[ -n "$(other_windows "HDR Zentor 2" "$window")" ] && fail "a second message came up"
[ -n "$(xs_wait_window "Error" 1)" ] && fail "a message titled Error came up"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended although an image was left to edit"
shoot "$out/side-file.png"
close_window "$window"
finish
[ "$code" = 0 ] || fail "closing the window ended with $code (expected 0)"
grep -q Cancel "$report6" && fail "the exchange was cancelled for the files passed over"
echo "host: exchange 6 (image among files that cannot be edited) ran"

# 7. Saves under a file-size limit ("ulimit -f 100"), with OpenCL on (PoCL's CPU device) and off,
#    while a library keeps installing its own handler for the file-size signal, one that ends the
#    process: two saves in a row cannot be written, each is told (which file and why), no
#    temporary file stays, the host hears no "Success", and the program goes on until the window
#    is closed.
for opencl in all cpu; do
  settings "$opencl"
  report7="$work/report7-$opencl.txt"
  target7="$work/limited-$opencl"
  mkdir -p "$target7"
  foreign=1 file_size_limit=100 start "$work/img.tif" -nvt_zentor_plugin "-lr_communicator_file=$report7" \
    "-base_dir=$target7"
  window=$(wait_window "HDR Zentor 2")
  [ -n "$window" ] || die "the window did not show under the file-size limit (OpenCL $opencl)"
  for _ in $(seq 100); do [ -s "$report7" ] && break; sleep 0.1; done
  sleep 1
  if [ "$opencl" = all ]; then
    grep -q libpocl "/proc/$app_pid/maps" 2>/dev/null || fail "OpenCL's device run-time (PoCL) is not loaded"
  fi
  for save in 1 2; do
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers ctrl+s
    dialog=$(wait_window "Reimport Settings")
    [ -n "$dialog" ] || die "Save $save did not open the reimport dialog under the file-size limit (OpenCL $opencl)"
    xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers Return
    box=$(xs_wait_window "Error" 60)
    if [ -z "$box" ]; then
      fail "no message about save $save that ran into the file-size limit (OpenCL $opencl)"
      break
    fi
    sleep 1
    [ "$save" = 1 ] && shoot "$out/file-size-limit-opencl-$opencl.png"
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended at save $save past the file-size limit (OpenCL $opencl)"
    xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers Return
    sleep 1
  done
  kill -0 "$app_pid" 2>/dev/null || fail "the program did not go on after the failed saves (OpenCL $opencl)"
  left=$(find "$target7" -mindepth 1 -printf '%f ')
  [ -z "$left" ] || fail "files were left in the host's folder: $left (OpenCL $opencl)"
  grep -q Success "$report7" && fail "the host heard Success for a save that failed (OpenCL $opencl)"
  installs=$(grep -c "foreign file-size handler installed" "$work/app.log" || true)
  [ "$installs" -ge 2 ] || fail "the library installed its handler $installs times (expected again after the program's)"
  window=$(wait_window "HDR Zentor 2")
  [ -n "$window" ] && close_window "$window"
  finish
  echo "host: exchange 7 (file-size limit, OpenCL $opencl) failed two saves and went on; foreign handler installed $installs times"
done
settings

# 8. A lone picture cut short: it can be read only in part, so nothing is left to edit. The host
#    reads "Cancel" while the message naming the picture is still up; closing it ends the program.
report8="$work/report8.txt"
head -c "$(($(stat -c %s "$photograph") / 2))" "$photograph" >"$work/cut.jpg"
start "$work/cut.jpg" -nvt_zentor_plugin "-lr_communicator_file=$report8" "-base_dir=$target"
box=$(wait_window "Error")
[ -n "$box" ] || die "no message about the picture cut short"
[ "$(cat "$report8" 2>/dev/null)" = "Cancel" ] || fail "when the message came up the communicator file read '$(tr '\n' ' ' <"$report8" 2>/dev/null)' (expected Cancel)"
sleep 1
shoot "$out/cut-short.png"
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Return
finish
[ "$code" = 0 ] || fail "the program ended with $code after the message (expected 0)"
[ "$(cat "$report8" 2>/dev/null)" = "Cancel" ] || fail "the communicator file reads '$(tr '\n' ' ' <"$report8")' after the run (expected Cancel alone)"
echo "host: exchange 8 (a lone picture cut short) answered Cancel before the message"

# 9. A named pipe handed over with nothing on its other end: refused at once with its reason, the
#    host reads "Cancel", where an open would have waited for a writer and frozen the program.
report9="$work/report9.txt"
rm -f "$work/pipe.jpg"
mkfifo "$work/pipe.jpg"
start "$work/pipe.jpg" -nvt_zentor_plugin "-lr_communicator_file=$report9" "-base_dir=$target"
box=$(wait_window "Error")
[ -n "$box" ] || die "no message about the named pipe (the program waits on it?)"
sleep 1
[ "$(cat "$report9" 2>/dev/null)" = "Cancel" ] || fail "with a named pipe the communicator file reads '$(tr '\n' ' ' <"$report9" 2>/dev/null)' (expected Cancel)"
shoot "$out/named-pipe.png"
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Return
finish
[ "$code" = 0 ] || fail "the program ended with $code after the message about the named pipe (expected 0)"
echo "host: exchange 9 (a named pipe) answered Cancel at once"

# 10. A picture whose name holds a line feed ("p<LF>q.tif"), saved: the reply file carries one path
#     a line, so the name is refused in the reimport dialog with a message naming the character;
#     nothing is saved, no line but heartbeats reaches the host, and closing the window ends the run.
report10="$work/report10.txt"
target10="$work/linefeed"
mkdir -p "$target10"
cp "$work/img.tif" "$work/p"$'\n'"q.tif"
start "$work/p"$'\n'"q.tif" -nvt_zentor_plugin "-lr_communicator_file=$report10" "-base_dir=$target10"
window=$(wait_window "HDR Zentor 2")
[ -n "$window" ] || die "the window did not show for a picture whose name holds a line feed"
for _ in $(seq 100); do [ -s "$report10" ] && break; sleep 0.1; done
sleep 1
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key --clearmodifiers ctrl+s
dialog=$(wait_window "Reimport Settings")
[ -n "$dialog" ] || die "Save did not open the reimport dialog for the name with a line feed"
xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Return
sleep 2
shoot "$out/line-feed-refused.png"
# The message (Enter answers it), then the dialog, still open, is cancelled.
xdotool key --clearmodifiers Return
sleep 1
dialog=$(xs_wait_window "Reimport Settings" 5)
[ -n "$dialog" ] || fail "the reimport dialog did not stay open after the refused name"
[ -n "$dialog" ] && { xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true; xdotool key --clearmodifiers Escape; }
sleep 1
window=$(wait_window "HDR Zentor 2")
[ -n "$window" ] && close_window "$window"
finish
[ "$code" = 0 ] || fail "the program ended with $code after the refused name (expected 0)"
left=$(find "$target10" -mindepth 1 -printf '%f ')
[ -z "$left" ] || fail "files were saved under a name with a line feed: $left"
if grep -vqE "$heartbeat_re" "$report10"; then
  fail "the reply file holds more than heartbeats: $(tr '\n' '|' <"$report10")"
fi
echo "host: exchange 10 (a name with a line feed) refused, $(wc -l <"$report10") heartbeat lines"

# 11. A picture whose name is no valid UTF-8 ("bad" 0xFF ".jpg"): it opens as the system names it,
#     is saved beside the host's folder under the same bytes, and the reply names that file.
report11="$work/report11.txt"
target11="$work/bytes"
mkdir -p "$target11"
bad="$work/bad"$'\xff'".jpg"
cp "$photograph" "$bad"
start "$bad" -nvt_zentor_plugin "-lr_communicator_file=$report11" "-base_dir=$target11"
window=$(wait_window "HDR Zentor 2")
[ -n "$window" ] || die "the window did not show for a name that is no valid UTF-8"
for _ in $(seq 100); do [ -s "$report11" ] && break; sleep 0.1; done
sleep 1
[ -n "$(xs_wait_window "Error" 1)" ] && { shoot "$out/bad-utf8-error.png"; fail "the name that is no valid UTF-8 was refused"; }
shoot "$out/bad-utf8-window.png"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key --clearmodifiers ctrl+s
dialog=$(wait_window "Reimport Settings")
[ -n "$dialog" ] || die "Save did not open the reimport dialog for the name that is no valid UTF-8"
xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Return
finish
[ "$code" = 0 ] || fail "the program ended with $code after saving the name that is no valid UTF-8 (expected 0)"
saved="$target11/bad"$'\xff'".tif"
[ -f "$saved" ] || fail "no file saved under the name's own bytes: $(find "$target11" -mindepth 1 -printf '%f ' | od -c | head -3)"
mapfile -t lines <"$report11"
n=${#lines[@]}
[ "$n" -ge 2 ] && [ "${lines[$((n - 2))]}" = "$saved" ] ||
  fail "saved-path line: '$(printf '%s' "${lines[$((n - 2))]:-}" | od -c | head -2)' (expected the saved file's bytes)"
[ "${lines[$((n - 1))]:-}" = "Success" ] || fail "last line: '${lines[$((n - 1))]:-}' (expected Success)"
echo "host: exchange 11 (a name that is no valid UTF-8) opened and saved"

[ "$failures" = 0 ] || exit 1
echo "host: all checks passed"
