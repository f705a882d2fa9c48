#!/usr/bin/env bash
# Installs the Debian packages of the named lists (scripts/packages-LIST.txt) that are missing:
# deps.sh run, or deps.sh run test. Does nothing when all are present. Before anything is
# installed, and before sudo asks for a password, it lists the missing packages and what each
# group is for. apt-get's output goes to build-logs/packages.log.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

[ $# -gt 0 ] || set -- run
missing=()
reasons=() # what each group of missing packages is for, in the lists' order
declare -A group=()
while IFS=$'\t' read -r p why; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
    why=${why:-(no reason given)}
    [ -n "${group[$why]+set}" ] || reasons+=("$why")
    group[$why]+=" $p"
  fi
done < <(packages "$@")
[ ${#missing[@]} -eq 0 ] && exit 0

step "installing ${#missing[@]} missing Debian packages with apt-get"
for why in "${reasons[@]}"; do
  echo "    $why:${group[$why]}"
done
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Installing them needs root or sudo, and sudo is not installed." >&2
    exit 1
  fi
  as_root=(sudo)
  echo "    Installing needs root: sudo may ask for your password, for apt-get alone (building"
  echo "    and testing run as you)."
  # Asks for the password here, on the terminal, rather than inside the logged commands.
  sudo -v
fi
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
install_missing() {
  "${apt[@]}" update
  "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
}
logged packages install_missing
