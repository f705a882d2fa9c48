#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the core and GUI suites, then the core
# suites again under AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
jobs=$(nproc)

echo "== build and test (release) =="
"$top/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$top/build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")

if [ -x "$top/scripts/check-install.sh" ]; then
  echo "== install files =="
  "$top/scripts/check-install.sh" "$top/build"
fi

# The sanitizer builds use clang, whose runtimes come with libclang-rt-14-dev.
san=(-DKESTROW_WITH_QT=OFF -DKESTROW_WITH_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
     -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
"$top/scripts/build.sh" build-asan "${san[@]}" -DKESTROW_SANITIZE=address
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 KESTROW_STRESS_ROUNDS=1000 \
  ctest --output-on-failure -j "$jobs")

echo "== ThreadSanitizer =="
"$top/scripts/build.sh" build-tsan "${san[@]}" -DKESTROW_SANITIZE=thread
(cd "$top/build-tsan" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  KESTROW_STRESS_ROUNDS=1000 ctest --output-on-failure -j "$jobs")

echo "All test runs passed."
