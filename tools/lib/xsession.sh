# Shared by the screen checks in tools/: a scratch folder removed on exit, the tools a check
# needs, a private X server (Xvfb, with openbox when asked), failure reporting, screenshots that
# must not be blank, and the environment a Qt program needs under the server.
#
# Source it after `set -euo pipefail`, with XS_NAME set to the prefix of the check's messages:
#   XS_NAME=progress; source "$(dirname "$0")/lib/xsession.sh"
# It defines `work` (the scratch folder), `app_pid` (killed on exit when set) and `failures`.

work=$(mktemp -d)
xs_pids=()
app_pid=""
failures=0

xs_cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  for p in "${xs_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${xs_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap xs_cleanup EXIT

xs_require() { # xs_require TOOL... : stops when one is missing
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$XS_NAME: $tool is missing (./dev installs it)" >&2
      exit 1
    fi
  done
}

fail() { # fail MESSAGE : counts a failure and goes on
  echo "$XS_NAME: FAIL: $*" >&2
  failures=$((failures + 1))
}

die() { # die MESSAGE : stops, with the end of the program's log when there is one
  echo "$XS_NAME: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  program: /' "$work/app.log" | tail -40 >&2
  exit 1
}

xs_start_x() { # xs_start_x WITH_WM(0|1) [WxHxDEPTH] : a new server on a free display; DISPLAY points at it
  local numfile="$work/display"
  rm -f "$numfile"
  Xvfb -displayfd 3 -screen 0 "${2:-1280x1024x24}" -nolisten tcp 3>"$numfile" >"$work/xvfb.log" 2>&1 &
  xs_pids+=($!)
  for _ in $(seq 100); do [ -s "$numfile" ] && break; sleep 0.1; done
  [ -s "$numfile" ] || die "the X server did not start"
  export DISPLAY=:$(head -n1 "$numfile")
  if [ "$1" = 1 ]; then
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    xs_pids+=($!)
    for _ in $(seq 100); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
      sleep 0.1
    done
  fi
}

xs_stop_x() { # ends the server and the window manager
  for p in "${xs_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${xs_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  xs_pids=()
  rm -f "$work/display"
}

xs_qt_env() { # xs_qt_env [keep-home] : a Qt program on the server: xcb, Mesa's software renderer and,
  # unless keep-home is given, settings and caches of its own as on a first start
  export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
  if [ "${1:-}" != keep-home ]; then
    export XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" XDG_DATA_HOME="$work/home/data"
  fi
  # A sanitized build: the X client libraries hand strndup buffers that are not null-terminated,
  # which the strict string checks report although the reads stop in time.
  if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
  fi
}

# xs_wait_window NAME [SECONDS] : the id of the first visible window titled exactly NAME, waiting
# up to SECONDS (120) and no longer than the program at app_pid lives. It asks again and again
# rather than once with --sync: a window that closes while xdotool walks the tree ends that
# search with an X error, which must not end the wait.
xs_wait_window() {
  local id="" deadline=$((SECONDS + ${2:-120}))
  while ((SECONDS < deadline)); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null && break
    sleep 0.1
  done
  echo "$id"
}

# xs_geometry WINDOW : sets X, Y, WIDTH and HEIGHT (the caller's locals, when it has them) to the
# window's client area on the screen. Only well-formed lines of xdotool's answer are taken: a window
# that went away leaves the values as they were rather than running what xdotool printed.
xs_geometry() {
  local line
  while IFS= read -r line; do
    if [[ $line =~ ^(X|Y|WIDTH|HEIGHT)=-?[0-9]+$ ]]; then
      eval "$line"
    fi
  done < <(xdotool getwindowgeometry --shell "$1" 2>/dev/null || true)
  return 0
}

not_blank() { # not_blank FILE : at least three colours and some spread
  local colours deviation
  colours=$(convert "$1" -format "%k" info:)
  deviation=$(convert "$1" -format "%[fx:int(standard_deviation*1000)]" info:)
  [ "$colours" -ge 3 ] && [ "$deviation" -ge 5 ]
}

shoot() { # shoot FILE : the whole screen, which must not be blank
  import -window root "$1" || die "the screen could not be saved"
  not_blank "$1" || fail "$1 is blank"
  echo "$XS_NAME: saved $1"
}

# The preload that keeps Mesa's GL libraries loaded in a sanitized PROGRAM until it ends, so that
# the leak check at exit still sees the blocks they keep (the module is named by
# NVT_KEEP_GL_LOADED; the sanitizer's runtime stays first). Empty without the module.
xs_gl_preload() {
  local program=$1 runtime
  [ -n "${NVT_KEEP_GL_LOADED:-}" ] || return 0
  runtime=$(ldd "$program" | awk '/libasan/ { print $3 }')
  echo "${runtime:+$runtime:}$NVT_KEEP_GL_LOADED"
}

# xs_start_with_recent PROGRAM FILE TITLE : starts PROGRAM on the server with FILE as the only entry
# of its recent files, waits until its window titled TITLE is up and maximised (as at a first
# start) and makes it active; sets app_pid and window. Call xs_qt_env first.
xs_start_with_recent() {
  mkdir -p "$work/home/config/NVT"
  printf '[Recent%%20Files]\nrecentFileList=%s\n' "$2" >"$work/home/config/NVT/HDR Zentor 2.conf"
  LD_PRELOAD=$(xs_gl_preload "$1") "$1" >"$work/app.log" 2>&1 &
  app_pid=$!
  window=""
  for _ in $(seq 100); do
    window=$(xs_wait_window "$3" 5)
    [ -n "$window" ] && xprop -id "$window" _NET_WM_STATE 2>/dev/null | grep -q MAXIMIZED_HORZ && break
    sleep 0.1
  done
  [ -n "$window" ] || die "no window named \"$3\" appeared"
  sleep 1
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
}
