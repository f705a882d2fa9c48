#!/usr/bin/env bash
# The real program loses its X server while each of its windows is open (the main window, the
# file dialog, the About box): it must end with Qt's message and status 1, never abort.
#   display_lost.sh KESTROW
set -euo pipefail
kestrow=$1
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
for tool in Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
wait_for() {
  local limit=$(( $(date +%s) + $1 )); shift
  until "$@"; do
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.05
  done
}

# One round: a fresh X server and window manager, the program, keys that open the window
# named $1 ("" for the main window alone), then the X server killed.
round() {
  local what=$1 keys=$2 x wm program status=0
  Xvfb -displayfd 8 -screen 0 1280x900x24 -nolisten tcp 8>"$work/display" 2>"$work/xvfb.log" &
  x=$!
  pids+=("$x")
  wait_for 20 test -s "$work/display" || skip "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  openbox >/dev/null 2>&1 &
  wm=$!
  pids+=("$wm")
  wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  wait_for 20 wm_up || skip "openbox did not start"
  mkdir -p "$work/home"
  QT_QPA_PLATFORM=xcb HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
    XDG_CACHE_HOME="$work/home/cache" XDG_DATA_HOME="$work/home/data" \
    "$kestrow" >"$work/out" 2>&1 &
  program=$!
  pids+=("$program")
  wait_for 30 xdotool search --onlyvisible --name '^Kestrow$' >/dev/null ||
    fail "the main window did not appear"
  xdotool windowactivate --sync "$(xdotool search --onlyvisible --name '^Kestrow$' | head -n1)" \
    >/dev/null 2>&1 || true
  if [ -n "$keys" ]; then
    # shellcheck disable=SC2086
    xdotool key --delay 100 $keys
    wait_for 30 xdotool search --onlyvisible --name "^$what\$" >/dev/null ||
      fail "the window $what did not open"
    sleep 0.3
  fi
  kill -9 "$x"
  wait "$x" 2>/dev/null || true
  wait_for 30 sh -c "! kill -0 $program 2>/dev/null" || fail "the program did not end ($what)"
  wait "$program" || status=$?
  kill "$wm" 2>/dev/null || true
  echo "X server gone with ${what:-the main window} open: status $status"
  [ "$status" -eq 1 ] || { cat "$work/out"; fail "status $status with ${what:-the main window} open"; }
}

round "" ""
# Set Starting Folder: the focus starts in the current folder and Go is still disabled.
round "Open" "Tab Tab Return"
# The window's own menu, its last item.
round "About Kestrow" "shift+F10 Up Return"
