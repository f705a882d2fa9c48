#!/usr/bin/env bash
# Configures and builds one flavour of the project: build.sh DIR [cmake options...]. Prints one
# line; the output of CMake and Ninja goes to build-logs/DIR.log.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
dir=$1
step "building $dir"
build_dir() {
  configure "$@"
  ninja -C "$top/$dir"
}
logged "$dir" build_dir "$@"
