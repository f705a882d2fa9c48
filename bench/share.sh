#!/usr/bin/env bash
# share.sh [--cpu N] [--seconds S] [--rounds R] DIR: how much of one CPU a walk takes from a
# program that wants all of it. A busy loop at nice 0 runs on CPU N (default: the last CPU this
# process may use); beside it, pinned to the same CPU, each walker walks DIR for S seconds
# (default 4; it is stopped then, or started again when it ends sooner), and its share of the
# CPU is its CPU time over that time. Walkers: kestrow-walk (headless), kestrow-walk-qt (the Qt view
# offscreen; the walk on the dialog's thread), find, and find at nice 10 (a lowest-priority
# walker). R rounds (default 3), interleaved; prints each walker's median share. Without the
# busy loop each walker would take the whole CPU.
# The binaries come from the build folder $BUILD (default: build in the checkout).
set -euo pipefail
usage() { echo "usage: $0 [--cpu N] [--seconds S] [--rounds R] DIR" >&2; exit 2; }
cpu=
seconds=4
rounds=3
while [[ $# -gt 0 && $1 == --* ]]; do
    case $1 in
    --cpu) [[ $# -ge 2 ]] || usage; cpu=$2; shift 2 ;;
    --seconds) [[ $# -ge 2 ]] || usage; seconds=$2; shift 2 ;;
    --rounds) [[ $# -ge 2 ]] || usage; rounds=$2; shift 2 ;;
    *) usage ;;
    esac
done
[[ $# -eq 1 ]] || usage
dir=$1
[[ -d $dir ]] || { echo "$0: $dir is not a folder" >&2; exit 1; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-build}
[[ $build == /* ]] || build=$root/$build
kestrow=$build/bench/kestrow-walk
kestrow_qt=$build/bench/kestrow-walk-qt
for exe in "$kestrow" "$kestrow_qt"; do
    [[ -x $exe ]] || { echo "$0: $exe is missing: build the bench targets first" >&2; exit 1; }
done
if [[ -z $cpu ]]; then
    cpu=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')
fi

# The busy loop: at nice 0 whatever this script runs at, for as long as the measurement lasts.
taskset -c "$cpu" nice -n "$(( -$(nice) ))" sh -c 'while :; do :; done' 2>/dev/null &
hog=$!
trap 'kill $hog 2>/dev/null || true' EXIT

# CPU time (user + system, in clock ticks) of a process and its children that ended.
ticks() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# Runs the command for the seconds given, starting it again whenever it ends; prints the share
# of the CPU it took, in per cent.
share() {
    local end=$(( $(date +%s%N) + seconds * 1000000000 )) used=0 start now pid t
    start=$(date +%s%N)
    while now=$(date +%s%N); [[ $now -lt $end ]]; do
        taskset -c "$cpu" "$@" >/dev/null 2>&1 &
        pid=$!
        t=0
        while kill -0 "$pid" 2>/dev/null && [[ $(date +%s%N) -lt $end ]]; do
            t=$(ticks "$pid" 2>/dev/null || echo "$t")
            sleep 0.05
        done
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        used=$(( used + t ))
    done
    now=$(date +%s%N)
    echo $(( used * 100 * 1000000000 / hz / (now - start) ))
}

declare -A results
walkers=(headless qt find nicefind)
for ((r = 0; r < rounds; r++)); do
    results[headless]+=" $(share "$kestrow" "$dir")"
    results[qt]+=" $(QT_QPA_PLATFORM=offscreen share "$kestrow_qt" "$dir")"
    results[find]+=" $(share find "$dir" -printf '')"
    results[nicefind]+=" $(share nice -n 10 find "$dir" -printf '')"
done
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo "CPU $cpu, a busy loop at nice 0 beside each walker, ${seconds} s x $rounds rounds:"
for w in "${walkers[@]}"; do
    printf '  %-10s %3s %% (rounds:%s)\n' "$w" "$(median <<<"${results[$w]}")" "${results[$w]}"
done
