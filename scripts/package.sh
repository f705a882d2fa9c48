#!/usr/bin/env bash
# Builds the Debian package of Kestrow in build-release/ and prints its path. Installs what the
# build needs when it is missing.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
"$top/scripts/deps.sh" run
step "building the package (build-release)"
build_package() {
  configure build-release "${release_options[@]}"
  ninja -C "$top/build-release"
  rm -f "$top"/build-release/kestrow_*.deb
  (cd "$top/build-release" && cpack -G DEB)
}
logged package build_package
echo "    built $(cd "$top" && ls build-release/kestrow_*.deb)"
