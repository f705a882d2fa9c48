#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the core and GUI suites (run as root,
# the core suite also as an ordinary user), the installed files and the Debian package, then
# the core suites again under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer. One line per step; the output of each step is in build-logs/, and a failing
# test's output is shown.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
"$top/scripts/deps.sh" run test
jobs=$(nproc)

# run_ctest DIR [VAR=value...]: runs ctest in DIR with its output in build-logs/ctest-DIR.log;
# prints the summary line, or on failure every test's output but the passed ones' lines.
run_ctest() {
  local dir=$1 log=$logs/ctest-$1.log status=0
  shift
  step "testing $dir"
  (cd "$top/$dir" && env "$@" ctest --output-on-failure -j "$jobs") >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    grep -Ev '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$' "$log" >&2 || true
    echo "FAILED: tests in $dir; the whole output is in $log" >&2
    exit "$status"
  fi
  echo "    $(grep -E 'tests passed' "$log" | tail -n 1)"
}

"$top/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest build QT_QPA_PLATFORM=offscreen

# As root, the core suite once more as an ordinary user, who may not do what root may.
if [ "$(id -u)" -eq 0 ]; then
  step "testing build as an ordinary user"
  logged unprivileged "$top/scripts/check-unprivileged.sh" "$top/build"
  echo "    $(tail -n 1 "$logs/unprivileged.log")"
fi

step "checking the installed files"
logged check-install "$top/scripts/check-install.sh" "$top/build"

"$top/scripts/package.sh"
step "checking the package"
logged check-package "$top/scripts/check-package.sh" "$top"/build-release/kestrow_*.deb

# The sanitizer builds use clang, whose runtimes come with libclang-rt-14-dev.
san=(-DKESTROW_WITH_QT=OFF -DKESTROW_WITH_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
     -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)

"$top/scripts/build.sh" build-asan "${san[@]}" -DKESTROW_SANITIZE=address
run_ctest build-asan ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 KESTROW_STRESS_ROUNDS=1000

"$top/scripts/build.sh" build-tsan "${san[@]}" -DKESTROW_SANITIZE=thread
run_ctest build-tsan TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  KESTROW_STRESS_ROUNDS=1000

echo "All test runs passed."
