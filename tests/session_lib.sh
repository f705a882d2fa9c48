# What the tests that run the real program on a display of their own share: a scratch folder
# and the processes they start, both gone when the test exits; failing with the end of its
# logs; waiting for a condition; an X server and a window manager. Sourced, not run:
#   . "$(dirname "$0")/session_lib.sh"

# session_begin NAME: $work, a scratch folder named after the test, and $pids, the processes to
# end when the test exits (the last started first), after which the folder goes too.
session_begin() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-$1-XXXXXX")
  pids=()
  trap session_end EXIT
}

session_end() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$work"
}

# fail MESSAGE: ends the test as failed, with the end of every log in $work (a compositor's
# protocol trace left out).
fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; grep -v '\[proto\]' "$log" | tail -n 20 >&2; }
  done
  exit 1
}

# need_tools PACKAGES TOOL...: fails unless every tool is installed; PACKAGES names the Debian
# packages that bring them.
need_tools() {
  local packages=$1 tool
  shift
  for tool; do
    command -v "$tool" >/dev/null || fail "$tool is missing (Debian packages $packages)"
  done
}

# within SECONDS COMMAND...: polls until COMMAND succeeds; false once SECONDS have passed.
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# wait_for WHAT SECONDS COMMAND...: the same, failing the test after SECONDS, naming WHAT and,
# when the test sets it, $setting.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  within "$seconds" "$@" || fail "timed out after ${seconds}s waiting for $what${setting:+ ($setting)}"
}

# start_x WIDTHxHEIGHT: an X server (Xvfb) with one screen of that size, on a display number it
# finds free itself, as $DISPLAY, with Qt told to use it (the test command runs the other suites
# offscreen). No key autorepeat: a key held down by a slow xdotool must not become two. Exits
# 77 (skipped) where Xvfb is missing or cannot start.
start_x() {
  local screen=$1 fifo="$work/displayfd-$1" display
  command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset -r \
    3>"$fifo" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  display=$(timeout 60 head -n 1 "$fifo")
  if [ -z "$display" ]; then
    echo "SKIP: Xvfb could not start: $(tail -n 3 "$work/xvfb.log" | tr '\n' ' ')"
    exit 77
  fi
  export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
}

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

# start_openbox [ARGUMENTS...]: the window manager on $DISPLAY, once it manages the screen. It
# keeps its own HOME and XDG folders below $work: only the program's folders must stay empty.
start_openbox() {
  mkdir -p "$work/wm"
  HOME="$work/wm" XDG_CONFIG_HOME="$work/wm/config" XDG_CACHE_HOME="$work/wm/cache" \
    XDG_DATA_HOME="$work/wm/data" openbox --sm-disable "$@" >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wait_for "openbox" 60 wm_running
}
