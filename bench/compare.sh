#!/usr/bin/env bash
# compare.sh [--cpus LIST] [--cold] [--window] [--against BUILD] DIR [ROUNDS]: walks DIR with find,
# bfs (when installed), kestrow-walk (headless), kestrow-walk-qt (the Qt view, offscreen; when it
# is built) and bare-walk, interleaved round by round after one warm-up round, and prints per
# walker the median wall time, entries per second, the ratios to find's and to bfs's entries per
# second, the spread of the rounds, each walker's own timing of its walk alone against bfs's whole
# run, and the median CPU time and context switches of one walk. Also checks that every walker's
# totals match find's.
#
# --cpus LIST pins every walker (find too) to those CPUs, as taskset -c LIST does. The bare
# two-thread round trip on the same CPUs (kestrow-pingpong) is printed beside the walks, with
# each walker's time per entry against the best of its variants and against futex_low (the
# partner at the walker's priority, the limit on one CPU). --cold drops the page, dentry and inode caches before
# every walk (sync; echo 3 > /proc/sys/vm/drop_caches), which needs root: where that is refused
# the script says so and measures nothing. --window shows the Qt view in a real window on the X
# display in $DISPLAY (for example Xvfb with a window manager) instead of offscreen. --against
# BUILD also walks with the harnesses of another build folder (an earlier commit's, say),
# round by round with the others, as the walkers "against" and "against-qt".
# The binaries come from the build folder $BUILD (default: build in the checkout).
set -euo pipefail

usage() {
    echo "usage: $0 [--cpus LIST] [--cold] [--window] [--against BUILD] DIR [ROUNDS]" >&2
    exit 2
}
cpus=
cold=0
against=
qpa=offscreen
while [[ $# -gt 0 && $1 == --* ]]; do
    case $1 in
    --cpus)
        [[ $# -ge 2 ]] || usage
        cpus=$2
        shift 2
        ;;
    --cold)
        cold=1
        shift
        ;;
    --against)
        [[ $# -ge 2 ]] || usage
        against=$2
        shift 2
        ;;
    --window)
        [[ -n ${DISPLAY:-} ]] || { echo "$0: --window needs an X display in DISPLAY" >&2; exit 1; }
        qpa=xcb
        shift
        ;;
    *) usage ;;
    esac
done
if [[ $# -lt 1 || $# -gt 2 ]]; then
    usage
fi
dir=$1
rounds=${2:-5}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-build}
[[ $build == /* ]] || build=$root/$build
kestrow=$build/bench/kestrow-walk
bare=$build/bench/bare-walk
pingpong=$build/bench/kestrow-pingpong
# qt_walk ARRAY BUILD: sets ARRAY to the command of that build's Qt view walk, or to nothing;
# builds before the Qt view had a harness of its own ran it as kestrow-walk --view qt.
qt_walk() {
    local -n cmd=$1
    cmd=()
    if [[ -x $2/bench/kestrow-walk-qt ]]; then
        cmd=("$2/bench/kestrow-walk-qt")
    elif "$2/bench/kestrow-walk" --view qt --help >/dev/null 2>&1; then
        cmd=("$2/bench/kestrow-walk" --view qt)
    fi
}
qt_walk kestrow_qt "$build"
other=
other_qt=()
if [[ -n $against ]]; then
    [[ $against == /* ]] || against=$root/$against
    other=$against/bench/kestrow-walk
    qt_walk other_qt "$against"
fi
for exe in "$kestrow" "$bare" "$pingpong" ${other:+"$other"}; do
    if [[ ! -x $exe ]]; then
        echo "$0: $exe is missing: build the bench targets in $build first" >&2
        exit 1
    fi
done
[[ -d $dir ]] || { echo "$0: $dir is not a folder" >&2; exit 1; }
if [[ ! -x /usr/bin/time ]]; then
    echo "$0: /usr/bin/time is missing (Debian package time)" >&2
    exit 1
fi

pin=()
if [[ -n $cpus ]]; then
    taskset -c "$cpus" true || { echo "$0: cannot pin to CPUs $cpus" >&2; exit 1; }
    pin=(taskset -c "$cpus")
fi
drop_caches() { sync && echo 3 >/proc/sys/vm/drop_caches; }
if ((cold)) && ! drop_caches 2>/dev/null; then
    echo "cold mode: dropping the caches was refused (it needs root): nothing measured"
    exit 0
fi

want_folders=$(find "$dir" -mindepth 1 -type d -printf x | wc -c)
want_files=$(find "$dir" -mindepth 1 ! -type d -printf x | wc -c)
entries=$((want_folders + want_files))
echo "tree $dir: folders=$want_folders files=$want_files entries=$entries rounds=$rounds" \
    "cpus=${cpus:-all} cache=$( ((cold)) && echo cold || echo warm) qt=$qpa"

names=(find)
# bfs, the fastest single-threaded walker, as a peer: listing every entry as find does above.
if command -v bfs >/dev/null; then
    names+=(bfs)
    got_folders=$(bfs "$dir" -mindepth 1 -type d -printf x | wc -c)
    got_files=$(bfs "$dir" -mindepth 1 ! -type d -printf x | wc -c)
    if [[ $got_folders != "$want_folders" || $got_files != "$want_files" ]]; then
        echo "MISMATCH bfs: folders=$got_folders files=$got_files," \
            "find counts folders=$want_folders files=$want_files" >&2
        exit 1
    fi
else
    echo "note: bfs is not installed: it is not measured"
fi
names+=(kestrow)
if ((${#kestrow_qt[@]})); then
    names+=(kestrow-qt)
else
    echo "note: $build/bench/kestrow-walk-qt is not built: the Qt view is not measured"
fi
if [[ -n $other ]]; then
    names+=(against)
    ((${#other_qt[@]})) && names+=(against-qt)
fi
names+=(bare)

# run NAME: one walk; sets $wall (seconds), $inner (the walker's own seconds, or "-"), $cpu
# (user + system seconds) and $switches (voluntary + involuntary context switches).
run() {
    local out start end log
    ((cold)) && drop_caches
    log=$(mktemp)
    local timed=(/usr/bin/time -f '%U %S %w %c' -o "$log" "${pin[@]}")
    start=$EPOCHREALTIME
    case $1 in
    find) out=$("${timed[@]}" find "$dir" -printf '') ;;
    bfs) out=$("${timed[@]}" bfs "$dir" -printf '') ;;
    kestrow) out=$("${timed[@]}" "$kestrow" "$dir") ;;
    kestrow-qt)
        out=$(QT_QPA_PLATFORM=$qpa "${timed[@]}" "${kestrow_qt[@]}" --cancels 0 "$dir" 2>/dev/null)
        ;;
    against) out=$("${timed[@]}" "$other" "$dir") ;;
    against-qt)
        out=$(QT_QPA_PLATFORM=$qpa "${timed[@]}" "${other_qt[@]}" --cancels 0 "$dir" 2>/dev/null)
        ;;
    bare) out=$("${timed[@]}" "$bare" "$dir") ;;
    esac
    end=$EPOCHREALTIME
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    read -r cpu switches < <(awk '{ printf "%.2f %d\n", $1 + $2, $3 + $4 }' "$log")
    rm -f "$log"
    inner=-
    if [[ $1 != find && $1 != bfs ]]; then
        local folders files
        folders=$(sed -n 's/.*folders=\([0-9]*\).*/\1/p' <<<"$out")
        files=$(sed -n 's/.*files=\([0-9]*\).*/\1/p' <<<"$out")
        inner=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")
        if [[ $folders != "$want_folders" || $files != "$want_files" ]]; then
            echo "MISMATCH $1: got '$out', find counts folders=$want_folders files=$want_files" >&2
            mismatches=$((mismatches + 1))
        fi
    fi
}

# stat KIND: median, min or max of the numbers on stdin.
stat() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk -v k="$1" '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    if (k == "min") print v[1]; else if (k == "max") print v[NR];
    else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

mismatches=0
declare -A walls inners cpus_used switched
for name in "${names[@]}"; do run "$name"; done # warm-up: binaries loaded (and caches filled)
for ((r = 1; r <= rounds; r++)); do
    for name in "${names[@]}"; do
        run "$name"
        walls[$name]+="$wall "
        inners[$name]+="$inner "
        cpus_used[$name]+="$cpu "
        switched[$name]+="$switches "
    done
done

# The bare round trip between two threads on the same CPUs: a walk on a worker thread makes one
# per entry, a walk on the dialog's own thread none (the figures show what that spares).
pp=$("${pin[@]}" "$pingpong")
best_pp=$(tr ' ' '\n' <<<"$pp" | sed -n 's/^[a-z_]*_ns=\([0-9.]*\)$/\1/p' | sort -g | head -1)
low_pp=$(tr ' ' '\n' <<<"$pp" | sed -n 's/^futex_low_ns=\([0-9.]*\)$/\1/p')

find_wall=$(stat median <<<"${walls[find]}")
bfs_wall=0
[[ " ${names[*]} " == *" bfs "* ]] && bfs_wall=$(stat median <<<"${walls[bfs]}")
printf '%-11s %9s %13s %14s %13s %8s %8s %7s %8s %10s %6s %9s %8s\n' walker median_s entries_per_s \
    ratio_to_find ratio_to_bfs min_s max_s spread own_s own_to_bfs cpu_s ctx_switch ns_entry
for name in "${names[@]}"; do
    w=$(stat median <<<"${walls[$name]}")
    lo=$(stat min <<<"${walls[$name]}")
    hi=$(stat max <<<"${walls[$name]}")
    c=$(stat median <<<"${cpus_used[$name]}")
    x=$(stat median <<<"${switched[$name]}")
    own=-
    [[ $name == find || $name == bfs ]] || own=$(stat median <<<"${inners[$name]}")
    awk -v n="$name" -v w="$w" -v f="$find_wall" -v b="$bfs_wall" -v e="$entries" -v lo="$lo" \
        -v hi="$hi" -v o="$own" -v c="$c" -v x="$x" 'BEGIN {
            rb = b > 0 ? sprintf("%.2fx", b / w) : "-"
            ob = b > 0 && o != "-" && o > 0 ? sprintf("%.2fx", b / o) : "-"
            printf "%-11s %9.3f %13.0f %13.2fx %13s %8.3f %8.3f %6.0f%% %8s %10s %6.2f %9d %8.0f\n",
                   n, w, e / w, f / w, rb, lo, hi, 100 * (hi - lo) / w, o, ob, c, x, 1e9 * w / e }'
done
echo "(seconds are wall time of the whole process, median over the rounds; spread is"
echo " (max - min) / median; own_s is the walker's own timing of its walk (Kestrow's from Go to"
echo " the walk's end, the window already up); own_to_bfs is bfs's whole run against that walk"
echo " alone; cpu_s is user + system time and ctx_switch voluntary + involuntary switches of one"
echo " walk, medians)"
echo "ping-pong on cpus=${cpus:-all}: $pp (ns per round trip; best ${best_pp} ns)"
for name in "${names[@]}"; do
    [[ $name == kestrow* || $name == against* ]] || continue
    w=$(stat median <<<"${walls[$name]}")
    awk -v n="$name" -v w="$w" -v e="$entries" -v p="$best_pp" -v l="$low_pp" 'BEGIN {
        printf "%s: %.0f ns per entry = %.2f best round trips = %.2f futex_low round trips\n",
               n, 1e9 * w / e, 1e9 * w / e / p, 1e9 * w / e / l }'
done
if ((mismatches)); then
    echo "FAIL: $mismatches walks reported totals different from find's" >&2
    exit 1
fi
echo "totals: every walk matched find's"

# How the window keeps up during a walk with the Qt view: repaints per second, and the delay
# from a Cancel click posted to the window to the worker's end, over cancels at random moments.
if [[ " ${names[*]} " == *" kestrow-qt "* ]]; then
    out=$(QT_QPA_PLATFORM=$qpa "${pin[@]}" "${kestrow_qt[@]}" --cancels 8 "$dir" 2>/dev/null)
    echo "qt view: $(grep -o 'repaints_per_s=[0-9]*' <<<"$out")" \
        "$(grep -o 'cancel_ms_median=[0-9.]* cancel_ms_max=[0-9.]* cancels=[0-9]* missed=[0-9]*' <<<"$out")"
fi
