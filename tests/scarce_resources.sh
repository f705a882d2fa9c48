#!/usr/bin/env bash
# The real program on Xvfb with openbox at the lowest limits it starts under (what it checks
# at its start): its window, the folder picker, a walk with exact totals, the About box and an
# Escape that ends it, with few descriptors, few threads and little address space in turn.
#   scarce_resources.sh KESTROW
# Exits 77 (skipped) when Xvfb cannot start.
set -uo pipefail
kestrow=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-scarce-XXXXXX")
chmod 755 "$work"
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/kestrow.log" ] && tail -n 5 "$work/kestrow.log" >&2
  failures=$((failures + 1))
}
for tool in openbox xdotool xclip xprop; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
wait_for() {
  local seconds=$1 deadline
  shift
  deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -r 3>"$work/displayfd" \
  >"$work/xvfb.log" 2>&1 &
pids+=($!)
display=$(timeout 60 head -n 1 "$work/displayfd")
[ -n "$display" ] || { echo "SKIP: Xvfb could not start"; exit 77; }
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
mkdir -p "$work/wm"
HOME="$work/wm" openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_for 60 wm_running || { echo "FAIL: openbox did not start" >&2; exit 1; }

# A tree to walk, beside enough entries for the picker to draw a screenful of icons.
tree="$work/tree"
mkdir -p "$tree"
for i in $(seq 1 40); do mkdir -p "$tree/d$i/e"; touch "$tree/d$i/f" "$tree/d$i/e/g" "$work/x$i"; done
folders=$(find "$tree" -mindepth 1 -type d | wc -l)
files=$(find "$tree" -mindepth 1 ! -type d | wc -l)
mkdir -p "$work/home"
chmod -R a+rwX "$work"

window() { xdotool search --all --onlyvisible --pid "$kpid" --name "$1" 2>/dev/null | head -n 1 | grep .; }
no_window() { ! window "$1"; }
ended() { ! kill -0 "$kpid" 2>/dev/null; }
key() { xdotool key --clearmodifiers --delay 60 "$@"; }
copied() { key ctrl+a ctrl+c; [ "$(timeout 5 xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }

# session WHAT SETUP [PREFIX...]: one session of the program under the limits that the shell
# commands SETUP set, with no descriptor open but standard input, output and error, run by
# PREFIX.
session() {
  local what=$1 setup=$2 status=0
  shift 2
  "$@" env HOME="$work/home" XDG_RUNTIME_DIR= bash -c '
    for fd in /proc/$$/fd/*; do fd=${fd##*/}; [ "$fd" -gt 2 ] && eval "exec $fd>&-"; done
    '"$setup"'
    exec "$0"' "$kestrow" >"$work/kestrow.log" 2>&1 &
  kpid=$!
  pids+=("$kpid")
  wait_for 30 window '^Kestrow$' || { fail "$what: no window"; return; }
  xdotool windowactivate --sync "$(window '^Kestrow$')" >/dev/null 2>&1
  key Tab Tab Return
  wait_for 30 window '^Open$' || { fail "$what: no folder picker"; return; }
  key ctrl+a
  xdotool type --delay 10 "$tree/_"
  key Return
  wait_for 30 no_window '^Open$' || { fail "$what: the folder picker does not answer"; return; }
  # Go, then back to the file total and the folder total.
  key Tab Tab Tab Tab Tab Tab Return shift+Tab shift+Tab shift+Tab shift+Tab
  wait_for 30 copied "$files" || { fail "$what: the file total is not $files"; return; }
  key shift+Tab
  wait_for 30 copied "$folders" || { fail "$what: the folder total is not $folders"; return; }
  key shift+F10 a
  wait_for 30 window '^About Kestrow$' || { fail "$what: no About box"; return; }
  key Escape
  wait_for 30 no_window '^About Kestrow$' || { fail "$what: the About box does not close"; return; }
  key Escape
  wait_for 30 ended || { fail "$what: Escape does not end the program"; return; }
  wait "$kpid" || status=$?
  [ "$status" -eq 0 ] || { fail "$what: exit status $status"; return; }
  echo "$what: window, picker, exact walk, About box, exit 0"
}

# Root is not held to a thread limit: every session runs as a user of its own that runs nothing
# else (the test's process id picks it, so that parallel runs do not share one).
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  uid=$((40000 + ($$ + 13) % 20000))
  as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)
  "${as_user[@]}" test -x "$kestrow" || as_user=()
fi
session "9 free descriptors" 'ulimit -n 12' "${as_user[@]}"
# About 80 MB are mapped when main starts on Debian 12; the program asks for 64 MiB more.
session "little address space" 'ulimit -v 160000' "${as_user[@]}"
if [ ${#as_user[@]} -gt 0 ]; then
  session "4 more threads" 'ulimit -u 5' "${as_user[@]}"
else
  echo "SKIP: thread limits need root, to run the program as a user that runs nothing else"
fi

[ "$failures" -eq 0 ] && echo "scarce resources: ok"
exit $((failures > 0))
