#!/usr/bin/env bash
# compare.sh DIR [ROUNDS]: walks DIR with find, kestrow-walk (headless, and with the Qt view
# offscreen when the harness has one) and bare-walk, interleaved round by round after one
# warm-up round, and prints per walker the median wall time, entries per second and the ratio
# to find's entries per second. Also checks that every walker's totals match find's.
# The binaries come from the build folder $BUILD (default: build in the checkout).
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 DIR [ROUNDS]" >&2
    exit 2
fi
dir=$1
rounds=${2:-5}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-build}
[[ $build == /* ]] || build=$root/$build
kestrow=$build/bench/kestrow-walk
bare=$build/bench/bare-walk
for exe in "$kestrow" "$bare"; do
    if [[ ! -x $exe ]]; then
        echo "$0: $exe is missing: build the bench targets in $build first" >&2
        exit 1
    fi
done
[[ -d $dir ]] || { echo "$0: $dir is not a folder" >&2; exit 1; }

want_folders=$(find "$dir" -mindepth 1 -type d -printf x | wc -c)
want_files=$(find "$dir" -mindepth 1 ! -type d -printf x | wc -c)
entries=$((want_folders + want_files))
echo "tree $dir: folders=$want_folders files=$want_files entries=$entries rounds=$rounds"

names=(find kestrow)
if "$kestrow" --view qt --help >/dev/null 2>&1; then
    names+=(kestrow-qt)
else
    echo "note: $kestrow has no --view qt: the Qt view is not measured"
fi
names+=(bare)

# run NAME: one walk; sets $wall (seconds) and $inner (the walker's own seconds, or "-").
run() {
    local out start end
    start=$EPOCHREALTIME
    case $1 in
    find) out=$(find "$dir" -printf '') ;;
    kestrow) out=$("$kestrow" "$dir") ;;
    kestrow-qt) out=$(QT_QPA_PLATFORM=offscreen "$kestrow" --view qt --cancels 0 "$dir" 2>/dev/null) ;;
    bare) out=$("$bare" "$dir") ;;
    esac
    end=$EPOCHREALTIME
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    inner=-
    if [[ $1 != find ]]; then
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
declare -A walls inners
for name in "${names[@]}"; do run "$name"; done # warm-up: caches filled, binaries loaded
for ((r = 1; r <= rounds; r++)); do
    for name in "${names[@]}"; do
        run "$name"
        walls[$name]+="$wall "
        inners[$name]+="$inner "
    done
done

find_wall=$(stat median <<<"${walls[find]}")
printf '%-11s %9s %13s %14s %8s %8s %8s\n' walker median_s entries_per_s ratio_to_find min_s \
    max_s own_s
for name in "${names[@]}"; do
    w=$(stat median <<<"${walls[$name]}")
    lo=$(stat min <<<"${walls[$name]}")
    hi=$(stat max <<<"${walls[$name]}")
    own=-
    [[ $name == find ]] || own=$(stat median <<<"${inners[$name]}")
    awk -v n="$name" -v w="$w" -v f="$find_wall" -v e="$entries" -v lo="$lo" -v hi="$hi" \
        -v o="$own" 'BEGIN { printf "%-11s %9.3f %13.0f %13.2fx %8.3f %8.3f %8s\n",
                             n, w, e / w, f / w, lo, hi, o }'
done
echo "(seconds are wall time of the whole process, median over the rounds; own_s is the"
echo " walker's own timing of its walk, median)"
if ((mismatches)); then
    echo "FAIL: $mismatches walks reported totals different from find's" >&2
    exit 1
fi
echo "totals: every walk matched find's"

# How the window keeps up during a walk with the Qt view: repaints per second, and the delay
# from a Cancel click posted to the window to the worker's end, over cancels at random moments.
if [[ " ${names[*]} " == *" kestrow-qt "* ]]; then
    out=$(QT_QPA_PLATFORM=offscreen "$kestrow" --view qt --cancels 8 "$dir" 2>/dev/null)
    echo "qt view: $(grep -o 'repaints_per_s=[0-9]*' <<<"$out")" \
        "$(grep -o 'cancel_ms_median=[0-9.]* cancel_ms_max=[0-9.]* cancels=[0-9]*' <<<"$out")"
fi
