#!/usr/bin/env bash
# Installs the Debian packages of the named lists (scripts/packages-LIST.txt) that are missing:
# deps.sh run, or deps.sh run test. Does nothing when all are present. apt-get's output goes to
# build-logs/packages.log.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

[ $# -gt 0 ] || set -- run
wanted=()
while read -r p; do
  wanted+=("$p")
done < <(packages "$@")

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "These Debian packages are missing, and installing them needs root or sudo:" >&2
    echo "  ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
  # Asks for the password here, on the terminal, rather than inside the logged commands.
  sudo -v
fi
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
step "installing ${missing[*]}"
install_missing() {
  "${apt[@]}" update
  "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
}
logged packages install_missing
