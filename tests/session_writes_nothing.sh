#!/usr/bin/env bash
# Runs a whole GUI session with fresh HOME, XDG and temporary folders and checks that nothing
# was written there: session_writes_nothing.sh GUI_TEST_BINARY. The session runs three times:
# with a runtime folder as a login gives it, with XDG_RUNTIME_DIR unset (where Qt would create
# $TMPDIR/runtime-$USER), and with XDG_RUNTIME_DIR naming a folder that does not exist (which Qt
# would create).
set -euo pipefail
tests=$1
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
user=$(id -un)

# What lies below the folders in $1: every path, and every file's checksum.
snapshot() {
  (cd "$1" && find . -mindepth 2 | sort && find . -mindepth 2 -type f -exec sha256sum {} + | sort)
}

# session NAME [env arguments...]: one session in fresh folders; fails when anything was
# written below them, or a runtime folder of this user appeared in /tmp.
session() {
  local name=$1 dir=$fresh/$1
  shift
  mkdir -p "$dir"/{home,config,cache,data,state,tmp,run}
  chmod 700 "$dir/run"
  local tmp_before=no
  [ -e "/tmp/runtime-$user" ] && tmp_before=yes
  local folders=(HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache"
                 XDG_DATA_HOME="$dir/data" XDG_STATE_HOME="$dir/state" TMPDIR="$dir/tmp")
  # Where the system's font cache is out of date for a folder (as a font package can leave it),
  # fontconfig writes a cache of its own for any program an ordinary user runs; fc-list writes
  # it first, so that what the session itself writes shows.
  env "$@" "${folders[@]}" fc-list >/dev/null 2>&1 || true
  local before
  before=$(snapshot "$dir")
  env "$@" "${folders[@]}" QT_QPA_PLATFORM=offscreen "$tests" --gtest_filter='GuiSession.*' \
    >"$dir.log" 2>&1 || {
    cat "$dir.log" >&2
    echo "the session ($name) failed" >&2
    exit 1
  }
  if [ "$(snapshot "$dir")" != "$before" ]; then
    echo "the session ($name) wrote:" >&2
    diff <(echo "$before") <(snapshot "$dir") >&2
    exit 1
  fi
  if [ "$tmp_before" = no ] && [ -O "/tmp/runtime-$user" ]; then
    echo "the session ($name) created /tmp/runtime-$user" >&2
    exit 1
  fi
  echo "$name: nothing written"
}

session runtime-folder XDG_RUNTIME_DIR="$fresh/runtime-folder/run"
session no-runtime-folder -u XDG_RUNTIME_DIR
session missing-runtime-folder XDG_RUNTIME_DIR="$fresh/missing-runtime-folder/run/missing"
