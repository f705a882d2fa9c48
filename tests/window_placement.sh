#!/usr/bin/env bash
# Where the real program's windows land on small screens at every scale: on Xvfb with openbox
# (a panel's worth of the screen kept free at the top), the main window, the About box and the
# file dialog at 1366x768 and 1280x900, each at QT_SCALE_FACTOR 1, 1.25, 1.5 and 2. A window
# that fits the available area is centred on it (the main window) or lies inside it (the
# others); one that is taller or wider starts at its top or left edge. No title bar may be off
# the screen, and the file dialog, which can be resized, must fit whole.
#   window_placement.sh KESTROW_BINARY
# Exits 77 (skipped) only when Xvfb cannot start.
set -uo pipefail

kestrow=$1
. "$(dirname "$0")/session_lib.sh"
session_begin placement
need_tools "openbox, xdotool, x11-utils" openbox xdotool xprop xwininfo

# openbox keeps the top 30 pixels free, as a panel would.
cat >"$work/rc.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>30</top><bottom>0</bottom><left>0</left><right>0</right></margins>
</openbox_config>
EOF

window_named() { xdotool search --all --onlyvisible --pid "$kpid" --name "$1" 2>/dev/null | head -n 1 | grep .; }
no_window_named() { ! window_named "$1"; }
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
key() { xdotool key --clearmodifiers "$@"; }

# check_frame WINDOW WHAT RULE: the window's frame against the available area (device pixels).
# RULE "centred": centred where it fits; "inside": inside where it fits; "whole": must fit.
# Where it does not fit, it starts at the area's top or left edge.
check_frame() {
  local win=$1 what=$2 rule=$3 x y w h l r t b
  read -r x y w h < <(xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /^ *Width/{w=$2} /^ *Height/{h=$2} END{print x, y, w, h}')
  read -r l r t b < <(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  local fx=$((x - l)) fy=$((y - t)) fw=$((w + l + r)) fh=$((h + t + b))
  echo "  $what: frame ${fw}x${fh} at $fx,$fy"
  check_axis "$what" left "$fx" "$fw" "$ax" "$aw" "$rule"
  check_axis "$what" top "$fy" "$fh" "$ay" "$ah" "$rule"
}
# check_axis WHAT EDGE START SIZE AREA_START AREA_SIZE RULE (a pixel or two of rounding allowed
# at fractional scales, never off the area's start)
check_axis() {
  local what=$1 edge=$2 start=$3 size=$4 astart=$5 asize=$6 rule=$7
  ((start >= astart)) || fail "$what ($setting): its $edge edge is off the available area ($start < $astart)"
  if ((size > asize)); then
    [ "$rule" != whole ] || fail "$what ($setting): ${size} px does not fit in ${asize} px"
    ((start <= astart + 2)) || fail "$what ($setting): larger than the area, but its $edge edge is at $start, not $astart"
    return
  fi
  ((start + size <= astart + asize)) || fail "$what ($setting): runs past the available area at its $edge's far side ($start + $size > $astart + $asize)"
  if [ "$rule" = centred ]; then
    local centred=$((astart + (asize - size) / 2))
    ((start >= centred - 2 && start <= centred + 2)) || fail "$what ($setting): not centred along its $edge edge ($start, centred is $centred)"
  fi
}

for screen in 1366x768 1280x900; do
  start_x "$screen"
  setting="screen $screen"
  start_openbox --config-file "$work/rc.xml"
  workarea_set() { xprop -root _NET_WORKAREA | grep -q '= 0, 30,'; }
  wait_for "openbox's work area" 60 workarea_set
  read -r ax ay aw ah < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | cut -d' ' -f1-4)

  for scale in 1 1.25 1.5 2; do
    setting="screen $screen, QT_SCALE_FACTOR=$scale"
    echo "$setting (available ${aw}x${ah} at $ax,$ay)"
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$kestrow" >"$work/kestrow.log" 2>&1 &
    kpid=$!
    pids+=($kpid)
    wait_for "the main window" 60 window_named '^Kestrow$'
    main=$(window_named '^Kestrow$')
    wait_for "the main window to be active" 30 active_is "$main"
    sleep 0.3 # a window placed again once its frame is known has moved by now
    check_frame "$main" "main window" centred

    key shift+F10 a
    wait_for "the About box" 30 window_named '^About Kestrow$'
    about=$(window_named '^About Kestrow$')
    wait_for "the About box to be active" 30 active_is "$about"
    sleep 0.3
    check_frame "$about" "About box" inside
    key Escape
    wait_for "the About box to close" 30 no_window_named '^About Kestrow$'
    wait_for "the main window to be active again" 30 active_is "$main"

    key Tab Tab Return # the focus starts in the current-folder edit; Go is disabled
    wait_for "the file dialog" 30 window_named '^Open$'
    picker=$(window_named '^Open$')
    wait_for "the file dialog to be active" 30 active_is "$picker"
    sleep 0.3
    check_frame "$picker" "file dialog" whole
    key Escape
    wait_for "the file dialog to close" 30 no_window_named '^Open$'
    wait_for "the main window to be active again" 30 active_is "$main"
    key Escape
    wait "$kpid" || fail "the program ended with status $? ($setting)"
  done
done
echo "every window placed on the screen"
