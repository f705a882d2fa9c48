#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestrow.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" build -DCMAKE_BUILD_TYPE=Release
exec "$top/build/src/kestrow"
