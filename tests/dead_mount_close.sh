#!/usr/bin/env bash
# The real program on an X server with a window manager: a walk enters a folder whose listing
# never answers (kestrow-stuck-fs), then the window is closed with Escape. The window must go
# at once, and the program must end; a thread blocked in a FUSE request that the file system
# has taken cannot be killed, so the process as a whole ends when the listing answers, which
# this test then lets happen. Prints how long each step took.
#   dead_mount_close.sh KESTROW KESTROW_STUCK_FS
set -euo pipefail
kestrow=$1
stuckfs=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
for tool in Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -r /dev/fuse ] && [ -w /dev/fuse ] || skip "/dev/fuse cannot be used"

work=$(mktemp -d)
pids=()
cleanup() {
  exec 7>&- 2>/dev/null || true # the file system releases everything, detaches and ends
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if grep -qs " $work/mnt " /proc/self/mountinfo; then
    umount -l "$work/mnt" 2>/dev/null || fusermount3 -u -z "$work/mnt" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s%N; }
ms() { echo "$(( ($2 - $1) / 1000000 ))"; }
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$(( $(date +%s) + $1 )); shift
  until "$@"; do
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.02
  done
}

mkdir -p "$work/mnt" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
mkfifo "$work/commands"
"$stuckfs" "$work/mnt" <"$work/commands" >"$work/fs.out" 2>"$work/fs.err" &
fs=$!
pids+=("$fs")
exec 7>"$work/commands"
if ! wait_for 20 grep -qx ready "$work/fs.out"; then
  skip "cannot mount a FUSE file system here: $(cat "$work/fs.err")"
fi

Xvfb -displayfd 8 -screen 0 1280x900x24 -nolisten tcp 8>"$work/display" 2>"$work/xvfb.log" &
pids+=("$!")
wait_for 20 test -s "$work/display" || skip "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
openbox >/dev/null 2>&1 &
pids+=("$!")
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 20 wm_up || skip "openbox did not start"

QT_QPA_PLATFORM=xcb HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/config" \
  XDG_CACHE_HOME="$work/home/cache" XDG_DATA_HOME="$work/home/data" "$kestrow" &
program=$!
pids+=("$program")
main_window() { xdotool search --onlyvisible --name '^Kestrow$' 2>/dev/null | head -n1; }
window_up() { [ -n "$(main_window)" ]; }
window_gone() { [ -z "$(main_window)" ]; }
wait_for 30 window_up || fail "the main window did not appear"
win=$(main_window)
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true

# Set Starting Folder (the focus starts in the current folder; Go is still disabled), then
# the folder's path with the proposed name in the file dialog.
xdotool key --delay 100 Tab Tab Return
wait_for 30 xdotool search --onlyvisible --name '^Open$' >/dev/null || fail "no file dialog"
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 10 "$work/mnt/nest/_"
xdotool key Return
wait_for 30 sh -c "! xdotool search --onlyvisible --name '^Open\$' >/dev/null 2>&1" ||
  fail "the file dialog did not close"
# Go is the control before the chooser.
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
xdotool key --delay 100 shift+Tab Return
wait_for 30 grep -qx "blocked dead1" "$work/fs.out" || fail "the walk did not reach dead1"
sleep 0.3 # the walker follows the read-ahead into the folder

# Close: the window goes without waiting for the stuck walk.
start=$(now)
xdotool key Escape
wait_for 30 window_gone || fail "the window did not go"
gone=$(now)
main_thread_done() {
  local state
  state=$(cut -d' ' -f3 "/proc/$program/task/$program/stat" 2>/dev/null) || return 0
  [ "$state" = Z ] || [ "$state" = X ]
}
wait_for 30 main_thread_done || fail "the program's main thread did not end"
ended=$(now)
echo "window gone $(ms "$start" "$gone") ms after Escape; program's main thread ended after $(ms "$start" "$ended") ms"

# The listing answers: the threads left in the kernel return and the process is gone.
echo "release dead1" >&7
released=$(now)
status=0
wait "$program" || status=$?
echo "process ended $(ms "$released" "$(now)") ms after the listing answered, status $status"
[ "$status" -eq 0 ]
