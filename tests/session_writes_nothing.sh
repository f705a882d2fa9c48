#!/usr/bin/env bash
# Runs a whole GUI session with fresh HOME and XDG folders and checks that nothing was written
# there: session_writes_nothing.sh GUI_TEST_BINARY
set -euo pipefail
tests=$1
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
mkdir -p "$fresh"/{home,config,cache,data,state}
HOME="$fresh/home" XDG_CONFIG_HOME="$fresh/config" XDG_CACHE_HOME="$fresh/cache" \
  XDG_DATA_HOME="$fresh/data" XDG_STATE_HOME="$fresh/state" QT_QPA_PLATFORM=offscreen \
  "$tests" --gtest_filter='GuiSession.*'
written=$(find "$fresh" -mindepth 2)
if [ -n "$written" ]; then
  echo "the session wrote:" >&2
  echo "$written" >&2
  exit 1
fi
echo "nothing written"
