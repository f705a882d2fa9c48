#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what a desktop reads: the desktop entry,
# the AppStream metainfo and the icons: check-install.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
share="$stage/usr/share"
test -x "$stage/usr/bin/kestrow"
desktop-file-validate "$share/applications/org.kestrow.Kestrow.desktop"
appstreamcli validate --no-net "$share/metainfo/org.kestrow.Kestrow.metainfo.xml"
for size in 16 24 32 48 64 128 256; do
  png="$share/icons/hicolor/${size}x${size}/apps/org.kestrow.Kestrow.png"
  # An exact PNG of that size: signature, then IHDR width and height.
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ]
  read -r w0 w1 w2 w3 h0 h1 h2 h3 < <(od -An -tu1 -j16 -N8 "$png")
  [ $(((w0 << 24) | (w1 << 16) | (w2 << 8) | w3)) -eq "$size" ]
  [ $(((h0 << 24) | (h1 << 16) | (h2 << 8) | h3)) -eq "$size" ]
done
svg="$share/icons/hicolor/scalable/apps/org.kestrow.Kestrow.svg"
[ "$(head -c 4 "$svg")" = "<svg" ]
[ "$(tail -n 1 "$svg")" = "</svg>" ]
echo "installed files: ok"
