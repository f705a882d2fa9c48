#!/usr/bin/env bash
# Installs what building and running Kestrow needs when it is missing, builds the program alone
# in build-release/, and starts it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
"$top/scripts/deps.sh" run
step "building kestrow (build-release)"
build_program() {
  configure build-release "${release_options[@]}"
  ninja -C "$top/build-release" kestrow
}
logged build-release build_program
step "starting build-release/src/kestrow"
exec "$top/build-release/src/kestrow" "$@"
