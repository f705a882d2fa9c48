#!/usr/bin/env bash
# make-tree.sh [--flat] DIR N: makes the reproducible benchmark tree of N entries (about one
# folder in eleven, ten files per folder, seven levels) in DIR, which must be missing or empty;
# with --flat, one folder of N files.
# Uses make-tree from the build folder $BUILD (default: build in the checkout), building it
# there first if it is missing.
set -euo pipefail

flat=()
if [[ ${1-} == --flat ]]; then
    flat=(--flat)
    shift
fi
if [[ $# -ne 2 ]]; then
    echo "usage: $0 [--flat] DIR N" >&2
    exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-build}
[[ $build == /* ]] || build=$root/$build

if [[ ! -x $build/bench/make-tree ]]; then
    cmake --build "$build" --target make-tree >&2
fi
exec "$build/bench/make-tree" "${flat[@]}" "$1" "$2"
