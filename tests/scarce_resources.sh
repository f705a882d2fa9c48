#!/usr/bin/env bash
# The real program on Xvfb with openbox at the lowest limits it starts under (what it checks
# at its start): its window, the folder picker, a walk with exact totals, the About box and an
# Escape that ends it, with few descriptors, few threads and little address space in turn.
#   scarce_resources.sh KESTROW
# Exits 77 (skipped) when Xvfb cannot start.
set -uo pipefail
kestrow=$1
. "$(dirname "$0")/session_lib.sh"
session_begin scarce
chmod 755 "$work"
need_tools "openbox, xdotool, xclip, x11-utils" openbox xdotool xclip xprop
start_x 1280x1024
start_openbox

# A session that fails is counted, and the next one still runs.
failures=0
failed() {
  echo "FAIL: $*" >&2
  [ -s "$work/kestrow.log" ] && tail -n 5 "$work/kestrow.log" >&2
  failures=$((failures + 1))
}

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
  within 30 window '^Kestrow$' || { failed "$what: no window"; return; }
  xdotool windowactivate --sync "$(window '^Kestrow$')" >/dev/null 2>&1
  key Tab Tab Return
  within 30 window '^Open$' || { failed "$what: no folder picker"; return; }
  key ctrl+a
  xdotool type --delay 10 "$tree/_"
  key Return
  within 30 no_window '^Open$' || { failed "$what: the folder picker does not answer"; return; }
  # Go, then back to the file total and the folder total.
  key Tab Tab Tab Tab Tab Tab Return shift+Tab shift+Tab shift+Tab shift+Tab
  within 30 copied "$files" || { failed "$what: the file total is not $files"; return; }
  key shift+Tab
  within 30 copied "$folders" || { failed "$what: the folder total is not $folders"; return; }
  key shift+F10 a
  within 30 window '^About Kestrow$' || { failed "$what: no About box"; return; }
  key Escape
  within 30 no_window '^About Kestrow$' || { failed "$what: the About box does not close"; return; }
  key Escape
  within 30 ended || { failed "$what: Escape does not end the program"; return; }
  wait "$kpid" || status=$?
  [ "$status" -eq 0 ] || { failed "$what: exit status $status"; return; }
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
