#!/usr/bin/env bash
# memory.sh DIR100K DIR1M: peak resident memory of one headless kestrow-walk over a small and
# a large tree, and how much it grows from one to the other. The peak is taken from
# /usr/bin/time -v when it is there, and always from the walker's own peak_rss_kib field.
# The binary comes from the build folder $BUILD (default: build in the checkout).
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 DIR100K DIR1M" >&2
    exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-build}
[[ $build == /* ]] || build=$root/$build
kestrow=$build/bench/kestrow-walk
if [[ ! -x $kestrow ]]; then
    echo "$0: $kestrow is missing: build the bench targets in $build first" >&2
    exit 1
fi
have_time=0
[[ -x /usr/bin/time ]] && have_time=1

# peak DIR: one walk; sets $own (the walker's figure) and $timed (time -v's, or "-"), in KiB.
peak() {
    local out log
    timed=-
    if ((have_time)); then
        log=$(mktemp)
        out=$(/usr/bin/time -v -o "$log" "$kestrow" "$1")
        timed=$(sed -n 's/.*Maximum resident set size (kbytes): *\([0-9]*\).*/\1/p' "$log")
        rm -f "$log"
    else
        out=$("$kestrow" "$1")
    fi
    own=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$out")
    echo "$1: $out"
}

peak "$1"
small_own=$own small_time=$timed
peak "$2"
large_own=$own large_time=$timed
printf '%-22s %14s %14s\n' "" "peak_rss_kib" "time_-v_kib"
printf '%-22s %14s %14s\n' "$(basename "$1")" "$small_own" "$small_time"
printf '%-22s %14s %14s\n' "$(basename "$2")" "$large_own" "$large_time"
growth_time=-
[[ $small_time == - ]] || growth_time=$((large_time - small_time))
printf '%-22s %14s %14s\n' "growth" "$((large_own - small_own))" "$growth_time"
awk -v g="$((large_own - small_own))" \
    'BEGIN { printf "growth %.2f MiB (the target is under 2 MiB)\n", g / 1024 }'
