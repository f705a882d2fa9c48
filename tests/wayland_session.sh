#!/usr/bin/env bash
# The real program and a session of the GUI suite under weston, a Wayland compositor, headless:
# the program's window must appear (a toplevel with a buffer committed) with the desktop
# entry's id as its app_id; the session chooses a folder, walks it to its end, opens the About
# box and closes; the Wayland suite checks the title bar and the window menu.
#   wayland_session.sh KESTROW GUI_TESTS APP_ID
# Exits 77 (skipped) only when weston cannot run here.
set -uo pipefail
kestrow=$1
tests=$2
app_id=$3
. "$(dirname "$0")/session_lib.sh"
session_begin wayland
need_tools weston weston

# The compositor, with its protocol log: what the program asks of it.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export WAYLAND_DISPLAY=kestrow-test
weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --width=1366 --height=768 \
  --no-config --idle-time=0 --debug --log="$work/weston.log" --logger-scopes=log,proto \
  >"$work/weston-out.log" 2>&1 &
pids+=($!)
deadline=$((SECONDS + 30))
until [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]; do
  if ! kill -0 "${pids[0]}" 2>/dev/null || ((SECONDS >= deadline)); then
    echo "SKIP: weston could not start: $(tail -n 3 "$work/weston-out.log" "$work/weston.log" 2>/dev/null | tr '\n' ' ')"
    exit 77
  fi
  sleep 0.1
done
export QT_QPA_PLATFORM=wayland
# The headless compositor has no seat: no keyboard, no pointer. Qt's text-input support would
# then fail on the first key the suite sends, so the suite runs without an input method.
unset QT_IM_MODULE

# --- the real program: its window appears with the desktop entry's id ---
"$kestrow" >"$work/kestrow.log" 2>&1 &
kpid=$!
pids+=($kpid)
# The toplevel that gets the app_id, its surface, and a buffer committed on that surface.
appeared() {
  local toplevel xdg surface
  toplevel=$(sed -n "s/.*rq xdg_toplevel@\([0-9]*\)\.set_app_id(\"$app_id\").*/\1/p" "$work/weston.log" | head -n 1)
  [ -n "$toplevel" ] || return 1
  xdg=$(sed -n "s/.*rq xdg_surface@\([0-9]*\)\.get_toplevel(new id xdg_toplevel@$toplevel).*/\1/p" "$work/weston.log" | head -n 1)
  surface=$(sed -n "s/.*get_xdg_surface(new id xdg_surface@$xdg, wl_surface@\([0-9]*\)).*/\1/p" "$work/weston.log" | head -n 1)
  [ -n "$surface" ] && grep -q "rq wl_surface@$surface\.attach(wl_buffer@" "$work/weston.log"
}
deadline=$((SECONDS + 60))
until appeared; do
  kill -0 "$kpid" 2>/dev/null || fail "the program ended before its window appeared (without qt6-wayland Qt has no Wayland platform plugin)"
  if ((SECONDS >= deadline)); then
    ids=$(grep -o 'set_app_id("[^"]*")' "$work/weston.log" | sort -u | tr '\n' ' ')
    fail "no window with app_id $app_id appeared (app_ids seen: ${ids:-none})"
  fi
  sleep 0.1
done
echo "the program's window appeared with app_id $app_id"
kill "$kpid"
wait "$kpid" 2>/dev/null

# --- a session of the GUI suite: choose, walk to the end, About box, close; the title bar and
# the window menu ---
QT_IM_MODULE=none "$tests" --gtest_filter='GuiSession.*:GuiWayland.*' >"$work/session.log" 2>&1 ||
  fail "the session under weston failed: $(grep -E 'Failure|FAILED|Expected|Which is|Actual' "$work/session.log" | head -n 20)"
grep -q '^\[  PASSED  \] 2 tests' "$work/session.log" || fail "the session did not run both tests"
grep -E '^\[       OK \]' "$work/session.log"
echo "wayland session passed"
