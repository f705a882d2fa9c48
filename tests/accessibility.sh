#!/usr/bin/env bash
# The real program as a screen reader reads it: on Xvfb with openbox, in a D-Bus session of its
# own with the desktop's accessibility bus (at-spi2-core) and accessibility turned on, as a
# screen reader turns it on. kestrow-atspi-check reads the bus: the main window and the About
# box are dialogs, each group box a named group holding its control, the window menu's items
# are named without their shortcut, and during a walk the text-changed events come no faster
# than the window repaints (at most 60 a second, and the last values once more at the end).
#   accessibility.sh KESTROW_BINARY KESTROW_ATSPI_CHECK
# Exits 77 (skipped) only when Xvfb cannot start.
set -uo pipefail

kestrow=$1
check=$2
if [ -z "${KESTROW_A11Y_SESSION:-}" ]; then
  command -v dbus-run-session >/dev/null || { echo "FAIL: dbus-run-session is missing (Debian package dbus)" >&2; exit 1; }
  [ -x /usr/libexec/at-spi-bus-launcher ] || { echo "FAIL: the accessibility bus is missing (Debian package at-spi2-core)" >&2; exit 1; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-a11y-XXXXXX")
  mkdir -m 700 "$work/runtime"
  # The bus launcher keeps its socket below the runtime folder, and nothing below HOME.
  KESTROW_A11Y_SESSION=$work HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
    dbus-run-session -- "$0" "$@"
  status=$?
  rm -rf "$work"
  exit $status
fi
# Inside the session: HOME and the runtime folder are the session's, the logs in a folder of
# their own.
mkdir -p "$HOME"
. "$(dirname "$0")/session_lib.sh"
session_begin a11y-run
need_tools "openbox, xdotool, x11-utils" openbox xdotool xprop
start_x 1280x1024
start_openbox

# Accessibility on, as a screen reader starting up turns it on.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
  org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true \
  >"$work/enable.log" 2>&1 || fail "cannot turn accessibility on"

# A tree whose walk lasts many repaints: 3,000 folders of 100 files.
tree="$work/tree"
mkdir "$tree"
perl -e 'for $d (1..3000) { mkdir "$ARGV[0]/d$d" or die; for $f (1..100) {
  open(F, ">", "$ARGV[0]/d$d/f$f") or die; close(F) } }' "$tree" || fail "cannot make the tree"

"$kestrow" >"$work/kestrow.log" 2>&1 &
kpid=$!
pids+=($kpid)
window_named() { xdotool search --all --onlyvisible --pid "$kpid" --name "$1" 2>/dev/null | head -n 1 | grep .; }
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
key() { xdotool key --clearmodifiers "$@"; }
wait_for "the main window" 60 window_named '^Kestrow$'
main=$(window_named '^Kestrow$')
wait_for "the main window to be active" 30 active_is "$main"

"$check" tree || fail "the main window as a screen reader reads it"

# The window menu, walked down to Close (Move, Close, About), back up, then About.
"$check" menu 4 >"$work/menu.out" 2>"$work/menu.log" &
cpid=$!
pids+=($cpid)
wait_for "the listener" 30 grep -q listening "$work/menu.out"
key shift+F10
sleep 0.5
key Down Down Down
wait "$cpid" || fail "the window menu as a screen reader reads it: $(cat "$work/menu.out" "$work/menu.log")"
grep '^menu item' "$work/menu.out"
key a
wait_for "the About box" 30 window_named '^About Kestrow$'
"$check" about || fail "the About box as a screen reader reads it"
key Escape
wait_for "the main window to be active again" 30 active_is "$main"

# Choose the tree (the focus starts in the current-folder edit; Go is disabled), then count
# the text-changed events while Go walks it.
key Tab Tab Return
wait_for "the file dialog" 30 window_named '^Open$'
wait_for "the file dialog to be active" 30 active_is "$(window_named '^Open$')"
key ctrl+a
xdotool type --delay 10 "$tree/_"
key Return
wait_for "the file dialog to close" 30 active_is "$main"
"$check" count 6 >"$work/count.out" 2>"$work/count.log" &
cpid=$!
pids+=($cpid)
wait_for "the listener" 30 grep -q listening "$work/count.out"
# From Set Starting Folder round to Go, then Go and Cancel by turns for three seconds: the
# texts change at every repaint all that time.
key Tab Tab Tab Tab Tab Tab
for i in $(seq 12); do
  key Return
  sleep 0.25
done
wait "$cpid" || fail "counting the text-changed events"
read -r events span < <(sed -n 's/^text-changed events: \([0-9]*\) over \([0-9.]*\) s$/\1 \2/p' "$work/count.out")
[ -n "${events:-}" ] || fail "no count: $(cat "$work/count.out")"
echo "walk: $events text-changed events over $span s"
((events > 0)) || fail "the walk's texts never reached the accessibility bus"
limit=$(awk -v s="$span" 'BEGIN { printf "%d", 60 * s + 12 }')
((events <= limit)) || fail "$events text-changed events over $span s: more than the window repaints ($limit)"

key Escape
wait_for "the program to end" 30 bash -c "! kill -0 $kpid"
echo "screen reader checks passed"
