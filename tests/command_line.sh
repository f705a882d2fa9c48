#!/usr/bin/env bash
# The program's command line, its start without a display and under low limits, none of which
# needs a display:
# command_line.sh KESTROW VERSION MANPAGE METAINFO. VERSION is the project's; the program, the
# manual page and the AppStream release must all give it.
set -euo pipefail
kestrow=$1 version=$2 manpage=$3 metainfo=$4
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  echo "  stdout: $(cat "$out")" >&2
  echo "  stderr: $(cat "$err")" >&2
  failures=$((failures + 1))
}

# run EXPECTED_STATUS ARGS...: runs the program with no display and no runtime folder.
run() {
  local expected=$1 status=0
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR \
    "$kestrow" "$@" >"$out" 2>"$err" || status=$?
  [ "$status" -eq "$expected" ] || { fail "kestrow $* exited $status, not $expected"; return 1; }
}

if run 0 --help; then
  [ -s "$err" ] && fail "--help wrote to stderr"
  head -n 1 "$out" | grep -qx 'Usage: kestrow' || fail "--help does not start with the usage"
  grep -q -- '--version' "$out" || fail "--help does not name --version"
fi

if run 0 --version; then
  [ -s "$err" ] && fail "--version wrote to stderr"
  [ "$(head -n 1 "$out")" = "Kestrow $version" ] || fail "--version does not give Kestrow $version"
fi

# Every other command line: one line on stderr, nothing on stdout, status 2.
for args in foo -h -V --versions --help=x "--help --version" "--version x" "" "-" "--"; do
  read -r -a argv <<<"$args"
  [ -z "$args" ] && argv=("")
  if run 2 "${argv[@]}"; then
    [ -s "$out" ] && fail "kestrow $args wrote to stdout"
    [ "$(wc -l <"$err")" -eq 1 ] && grep -q 'takes no arguments' "$err" ||
      fail "kestrow $args does not say in one line that Kestrow takes no arguments"
  fi
done

# No arguments and no display: the program's own line is all that is printed.
if run 1; then
  [ -s "$out" ] && fail "without a display the program wrote to stdout"
  [ "$(wc -l <"$err")" -eq 1 ] && grep -q '^kestrow: cannot open a display: ' "$err" ||
    fail "without a display the program printed more or other than its one line"
fi

# one_line PATTERN WHAT: the run printed nothing on stdout and one line on stderr that matches
# PATTERN and holds no control byte.
one_line() {
  [ -s "$out" ] && { fail "$2: wrote to stdout"; return; }
  [ "$(wc -l <"$err")" -eq 1 ] && grep -q -- "$1" "$err" || { fail "$2: not one line saying $1"; return; }
  if LC_ALL=C grep -q '[[:cntrl:]]' "$err"; then fail "$2: control bytes reach the terminal"; fi
}

# Text from the environment is quoted with its control bytes escaped.
escape=$(printf '\033]0;X\007')
for var in DISPLAY QT_QPA_PLATFORM; do
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR "$var=$escape" \
    "$kestrow" >"$out" 2>"$err" || status=$?
  [ "$status" -eq 1 ] || fail "$var with control bytes: exit status $status, not 1"
  one_line '^kestrow: cannot open a display: .*\\x1b\]0' "$var with control bytes"
done

# Short of descriptors, threads or address space the program says which in one line and exits
# 1 before Qt starts; with just enough it goes on, here to its line about the display.
# limited PATTERN SETUP [SETPRIV...]: runs the program with no display, no descriptor open but
# standard input, output and error, and the limits that the shell commands SETUP set.
limited() {
  local pattern=$1 setup=$2 status=0
  shift 2
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR "$@" bash -c '
    for fd in /proc/$$/fd/*; do fd=${fd##*/}; [ "$fd" -gt 2 ] && eval "exec $fd>&-"; done
    '"$setup"'
    exec "$0"' "$kestrow" >"$out" 2>"$err" || status=$?
  [ "$status" -eq 1 ] || fail "$setup: exit status $status, not 1"
  one_line "$pattern" "$setup"
}
limited 'cannot start: only 8 more file descriptors .*(ulimit -n)$' 'ulimit -n 11'
limited 'cannot open a display' 'ulimit -n 12'
# Far below what the window needs, yet above what the libraries take before main.
limited 'cannot start: less than [0-9]* MiB of address space .*(ulimit -v)$' 'ulimit -v 110000'
# Root is not held to a thread limit: it runs the program as a user of its own that runs
# nothing else (the test's process id picks it, so that parallel runs do not share one).
if [ "$(id -u)" -eq 0 ]; then
  uid=$((40000 + $$ % 20000))
  as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)
  if "${as_user[@]}" test -x "$kestrow"; then
    limited 'cannot start: only 3 more threads .*(ulimit -u)$' 'ulimit -u 4' "${as_user[@]}"
    limited 'cannot open a display' 'ulimit -u 5' "${as_user[@]}"
  else
    echo "SKIP: thread limits: user $uid cannot run $kestrow"
  fi
else
  limited 'cannot start: only 0 more threads .*(ulimit -u)$' 'ulimit -u 1'
fi

# The manual page and the AppStream metadata name the same version.
grep -q "^\.TH KESTROW 1 [0-9-]* \"Kestrow $version\"" "$manpage" ||
  { : >"$out"; : >"$err"; fail "the manual page is not that of Kestrow $version"; }
grep -q "<release version=\"$version\"" "$metainfo" ||
  { : >"$out"; : >"$err"; fail "the AppStream metadata has no release $version"; }

[ "$failures" -eq 0 ] && echo "command line: ok"
exit $((failures > 0))
