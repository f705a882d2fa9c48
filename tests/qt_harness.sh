#!/usr/bin/env bash
# The Qt view's walk harness (kestrow-walk-qt), offscreen: it ends on trees that walk
# faster than a click can land, and short of threads it reports a walk that could not start as
# the headless harness does (one line, exit status 1), never totals of a walk that did not run
# and never a hang; with just enough threads it walks exactly.
#   qt_harness.sh KESTROW_WALK_QT
set -uo pipefail
walk=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
failures=0
fail() {
  echo "FAIL: $*" >&2
  echo "  stdout: $(cat "$work/out")" >&2
  echo "  stderr: $(cat "$work/err")" >&2
  failures=$((failures + 1))
}
export QT_QPA_PLATFORM=offscreen

mkdir -p "$work/one" "$work/empty" "$work/tree/a/b" "$work/tree/c"
touch "$work/one/file" "$work/tree/a/f1" "$work/tree/a/b/f2" "$work/tree/c/f3" "$work/tree/f4"

# harness STATUS DIR SETUP [PREFIX...]: runs the harness on DIR with the limits that the shell
# commands SETUP set, as PREFIX runs it; true when it ended in time with STATUS.
harness() {
  local expected=$1 dir=$2 setup=$3 status=0
  shift 3
  "$@" bash -c "$setup"'; exec timeout 30 "$0" --cancels 3 "$1"' "$walk" "$dir" \
    >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 124 ] && { fail "$setup: the harness did not end on $dir"; return 1; }
  [ "$status" -eq "$expected" ] || { fail "$setup: exit status $status on $dir, not $expected"; return 1; }
}

# Trees that walk within a slice: no click can land in their walks, so it stops trying.
for dir in one empty tree; do
  expected="folders=$(find "$work/$dir" -mindepth 1 -type d | wc -l) files=$(find "$work/$dir" -mindepth 1 ! -type d | wc -l) "
  if harness 0 "$work/$dir" :; then
    grep -q "^$expected.* cancels=[0-3] missed=[0-9]*$" "$work/out" ||
      fail "the walk of $dir does not give '$expected' and the cancels it measured"
  fi
done

# Thread limits bind only ordinary users: root runs the harness as a user of its own that runs
# nothing else (the test's process id picks it, so that parallel runs do not share one).
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: thread limits need root, to run the harness as a user that runs nothing else"
else
  uid=$((40000 + ($$ + 7) % 20000))
  as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)
  if ! "${as_user[@]}" test -x "$walk"; then
    echo "SKIP: thread limits: user $uid cannot run $walk"
  else
    # The window, its painting thread and not one more: the walk cannot start.
    if harness 1 "$work/tree" 'ulimit -u 3' "${as_user[@]}"; then
      grep -q "the walk's thread could not be started" "$work/err" && ! grep -q 'folders=' "$work/out" ||
        fail "ulimit -u 3: a walk that could not start is not reported as such"
    fi
    # Enough for the walk, not for Qt's usual pool of painting threads.
    for threads in 4 6; do
      if harness 0 "$work/tree" "ulimit -u $threads" "${as_user[@]}"; then
        grep -q '^folders=3 files=4 ' "$work/out" || fail "ulimit -u $threads: the walk is not exact"
      fi
    done
  fi
fi

[ "$failures" -eq 0 ] && echo "qt harness: ok"
exit $((failures > 0))
