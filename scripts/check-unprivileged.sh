#!/usr/bin/env bash
# Run by root: runs the core suite of a build as an ordinary user (nobody, uid 65534), so that
# a test that works only for root fails here and not first on a user's machine:
# check-unprivileged.sh BUILD_DIR. The test programs are copied into a scratch folder that the
# user can reach wherever the checkout lies; the user writes only below that folder, which is
# removed afterwards, so nothing of that user's is left in the checkout. Prints one line; each
# part's output is in the log this script's output goes to. Exits 0 without a test run where
# the user cannot be switched to (a container that does not map that uid), saying so.
set -euo pipefail
build=$1
uid=65534
# Walks of very large or deep trees and the stress test: they take most of the suite's time and
# depend on no permission, so the run as root covers them.
heavy=StartCancel.RandomSequencesStress
heavy+=:Walk.DeepChainsWalkWithinALimitedAddressSpace
heavy+=:Walk.HostileTreeCountsAsFindDoesWithFewDescriptors
heavy+=:Walk.ExactAtLowDescriptorLimits
heavy+=:FileFind.ChainFiveThousandDeepWithSiblingsIsWalkedCompletely
heavy+=:FileFind.WalkOfHostileTreeMatchesFindWithFewDescriptors

[ "$(id -u)" -eq 0 ] || { echo "check-unprivileged.sh runs as root" >&2; exit 2; }
as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups --inh-caps=-all)
if ! "${as_user[@]}" true 2>/dev/null; then
  echo "skipped: cannot switch to uid $uid here"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-unprivileged-XXXXXX")
# --one-file-system: a FUSE mount a killed test left behind is not descended into.
trap 'rm -rf --one-file-system "$work"' EXIT
chmod 755 "$work"
install -m 755 "$build/tests/kestrow_core_tests" "$work/"
helpers=()
if [ -x "$build/bench/kestrow-walk" ]; then
  install -m 755 "$build/bench/kestrow-walk" "$work/"
  helpers+=(KESTROW_WALK="$work/kestrow-walk")
fi
for fs in stuck flaky; do
  if [ -x "$build/tests/kestrow-$fs-fs" ]; then
    install -m 755 "$build/tests/kestrow-$fs-fs" "$work/"
    helpers+=("KESTROW_${fs^^}_FS=$work/kestrow-$fs-fs")
  fi
done
# The user's home and temporary folder: the only place it can write.
install -d -m 700 -o "$uid" -g "$uid" "$work/home"

shards=$(nproc)
pids=()
for ((i = 0; i < shards; i++)); do
  (cd "$work/home" &&
     exec timeout 600 "${as_user[@]}" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
       HOME="$work/home" TMPDIR="$work/home" "${helpers[@]}" \
       GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$i" \
       "$work/kestrow_core_tests" --gtest_filter="-$heavy") >"$work/shard-$i.log" 2>&1 &
  pids+=($!)
done
failed=0
for ((i = 0; i < shards; i++)); do
  wait "${pids[$i]}" || failed=1
done
cat "$work"/shard-*.log
passed=$(cat "$work"/shard-*.log | grep -c '^\[       OK \]' || true)
skipped=$(cat "$work"/shard-*.log | grep -Ec '^\[  SKIPPED \] [A-Za-z].* \([0-9]+ ms\)$' || true)
if [ "$failed" -ne 0 ]; then
  echo "FAILED: tests that fail for an ordinary user (uid $uid):"
  cat "$work"/shard-*.log | grep -E '^\[  FAILED  \] [A-Za-z]' | sed 's/ (.*//' | sort -u
  exit 1
fi
echo "as uid $uid: $passed tests passed, $skipped skipped"
