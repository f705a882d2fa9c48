#!/usr/bin/env bash
# The real program on a real X server (Xvfb) with a real window manager (openbox), driven by
# real key and mouse events (xdotool): choose a folder in the file dialog, walk it, read the
# totals back through the clipboard, open the About box from the keyboard and with a right
# click, move the window from its menu, close with Escape; then a second session whose window
# another program destroys while the About box is open. Nothing may be written below fresh
# HOME and XDG folders.
#   real_session.sh KESTROW_BINARY
# Exits 77 (skipped) only when Xvfb cannot start.
set -uo pipefail

kestrow=$1
. "$(dirname "$0")/session_lib.sh"
session_begin session
need_tools "openbox, xdotool, xclip, x11-utils" openbox xdotool xclip xprop

# --- the X server and the window manager ---
start_x 1280x1024
echo "X server on $DISPLAY"
start_openbox

# --- a small tree and its totals as find counts them ---
tree="$work/tree"
mkdir -p "$tree/one/two" "$tree/three" "$tree/with space"
touch "$tree/a.txt" "$tree/b.txt" "$tree/one/c" "$tree/one/two/d" "$tree/three/e" \
  "$tree/with space/f" "$tree/.hidden"
ln -s /nonexistent "$tree/three/dangling"
ln -s .. "$tree/one/up"
folders=$(find "$tree" -mindepth 1 -type d | wc -l)
files=$(find "$tree" -mindepth 1 ! -type d | wc -l)
echo "tree: $folders folders, $files files"

# --- helpers over the program's windows ---
fresh="$work/fresh"
fresh_before=""
# What lies below the folders in $1: every path, and every file's checksum.
snapshot() {
  (cd "$1" && find . -mindepth 2 | sort && find . -mindepth 2 -type f -exec sha256sum {} + | sort)
}
start_kestrow() {
  rm -rf "$fresh"
  mkdir -p "$fresh"/{home,config,cache,data,state,runtime}
  chmod 700 "$fresh/runtime"
  local folders=(HOME="$fresh/home" XDG_CONFIG_HOME="$fresh/config" XDG_CACHE_HOME="$fresh/cache"
                 XDG_DATA_HOME="$fresh/data" XDG_STATE_HOME="$fresh/state"
                 XDG_RUNTIME_DIR="$fresh/runtime")
  # Where the system's font cache is out of date for a folder (as a font package can leave it),
  # fontconfig writes a cache of its own for any program an ordinary user runs; fc-list writes
  # it first, so that what the program itself writes shows.
  env "${folders[@]}" fc-list >/dev/null 2>&1 || true
  fresh_before=$(snapshot "$fresh")
  env "${folders[@]}" "$kestrow" >"$work/kestrow.log" 2>&1 &
  kpid=$!
  pids+=($kpid)
  wait_for "the main window" 60 window_named '^Kestrow$'
  main=$(window_named '^Kestrow$')
  wait_for "the main window to be active" 30 active_is "$main"
}
# The visible window of the program with this title (a regular expression).
window_named() { xdotool search --all --onlyvisible --pid "$kpid" --name "$1" 2>/dev/null | head -n 1 | grep .; }
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
active_named() { [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$1" ]; }
no_window_named() { ! window_named "$1"; }
# A popup menu of the program is up: a visible window without a title.
menu_open() { window_named '^$'; }
ended() { ! kill -0 "$kpid" 2>/dev/null; }
key() { xdotool key --clearmodifiers "$@"; }

# The text of the focused edit, through Ctrl+A, Ctrl+C and the clipboard.
copied=""
copy_focused() {
  key ctrl+a ctrl+c
  copied=$(xclip -o -selection clipboard 2>/dev/null)
}
# Polls the focused edit until it reads the expected text.
wait_for_text() {
  local what=$1 expected=$2 deadline=$((SECONDS + 60))
  copy_focused
  while [ "$copied" != "$expected" ]; do
    ((SECONDS < deadline)) || fail "$what reads '$copied', expected '$expected'"
    sleep 0.2
    copy_focused
  done
  echo "$what: $copied"
}
# Chooses a folder through the file dialog from the focused Set Starting Folder button: the
# full path followed by "/_" typed into the file-name field, then Enter.
choose_folder() {
  key Return
  wait_for "the file dialog" 60 active_other_than "$main"
  key ctrl+a
  xdotool type --delay 10 "$1/_"
  key Return
  wait_for "the file dialog to close" 60 active_is "$main"
}
active_other_than() {
  local w
  w=$(xdotool getactivewindow 2>/dev/null) && [ "$w" != "$1" ] && xdotool search --pid "$kpid" 2>/dev/null | grep -qx "$w"
}
wait_for_exit() {
  local what=$1 t0
  t0=$(date +%s%N)
  wait_for "$what" 60 ended
  wait "$kpid"
  local rc=$?
  [ "$rc" -eq 0 ] || fail "$what: exit status $rc"
  echo "$what: exit 0 within $((($(date +%s%N) - t0) / 1000000)) ms"
}
check_nothing_written() {
  local after
  after=$(snapshot "$fresh")
  [ "$after" = "$fresh_before" ] ||
    fail "the session wrote below its fresh folders: $(diff <(echo "$fresh_before") <(echo "$after"))"
}
position() { xdotool getwindowgeometry "$main" | sed -n 's/ *Position: \([0-9,-]*\).*/\1/p'; }

# === session 1 ===
start_kestrow
# The focus starts in the current-folder edit; Go is disabled, so two Tabs reach the chooser.
key Tab Tab
choose_folder "$tree"
# Back on Set Starting Folder: three Tabs reach the starting-folder edit.
key Tab Tab Tab
wait_for_text "starting folder" "$tree"
# Current folder, file list, then Go; Enter presses it.
key Tab Tab Tab Return
# Back from Go over edits only (Set Starting Folder is disabled while the walk runs): file
# list, current folder, starting folder, the file total; one more, the folder total.
key shift+Tab shift+Tab shift+Tab shift+Tab
wait_for_text "file total" "$files"
key shift+Tab
wait_for_text "folder total" "$folders"

# The dialog's menu from the keyboard, at the focused control: Shift+F10, then About.
key shift+F10
wait_for "the menu from Shift+F10" 30 menu_open
key a
wait_for "the About box" 30 window_named '^About Kestrow$'
about=$(window_named '^About Kestrow$')
wait_for "the About box to be active" 30 active_is "$about"
key Escape
wait_for "the About box to close" 30 no_window_named '^About Kestrow$'
wait_for "the main window to be active again" 30 active_is "$main"

# Move from the menu (the Menu key this time): the window manager's keyboard move. The
# arrows go on until the window has moved, then Enter ends the move there.
before=$(position)
key Menu
wait_for "the menu from the Menu key" 30 menu_open
key m
wait_for "the menu to close" 30 no_window_named '^$'
moved() { key Right Down; [ "$(position)" != "$before" ]; }
wait_for "the keyboard move" 30 moved
key Return
after=$(position)
[ "$after" != "$before" ] || fail "the window did not move"
echo "moved from $before to $after"
wait_for "the main window to be active after the move" 30 active_is "$main"

# A right click on the dialog's background opens the same menu; OK closes the About box.
xdotool mousemove --window "$main" 3 3 click 3
wait_for "the menu from a right click" 30 menu_open
key a
wait_for "the About box" 30 window_named '^About Kestrow$'
about=$(window_named '^About Kestrow$')
wait_for "the About box to be active" 30 active_is "$about"
key Return
wait_for "the About box to close" 30 no_window_named '^About Kestrow$'
wait_for "the main window to be active again" 30 active_is "$main"

# Escape ends the program.
key Escape
wait_for_exit "Escape"
check_nothing_written

# === session 2: windows destroyed by another program ===
start_kestrow
key Tab Tab
choose_folder /usr
key Tab Tab Tab Tab Tab Tab Return # Go: a walk of /usr
open_about() {
  key shift+F10
  wait_for "the menu" 30 menu_open
  key a
  wait_for "the About box" 30 window_named '^About Kestrow$'
  about=$(window_named '^About Kestrow$')
}
# The About box destroyed: it ends, the main window goes on.
open_about
xdotool windowclose "$about"
wait_for "the destroyed About box to end" 30 no_window_named '^About Kestrow$'
wait_for "the main window to be active again" 30 active_is "$main"
# The main window destroyed with the About box open: the program ends.
open_about
xdotool windowclose "$main"
wait_for_exit "main window destroyed"
check_nothing_written

echo "real session passed"
