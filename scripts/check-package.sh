#!/usr/bin/env bash
# Checks the Debian package as a Debian maintainer would: check-package.sh KESTROW.deb.
# lintian (when it is installed) must report no error and no warning but the one the README's
# packaging section explains; the AppStream metadata in the package passes the pedantic check;
# the manual page, the copyright file and the changelog are where Debian expects them; the
# package recommends Qt's Wayland platform plugin.
set -euo pipefail
deb=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dpkg-deb -x "$deb" "$stage"
for f in usr/share/man/man1/kestrow.1.gz usr/share/doc/kestrow/copyright \
         usr/share/doc/kestrow/changelog.Debian.gz; do
  test -s "$stage/$f" || { echo "missing from the package: /$f" >&2; exit 1; }
done
recommends=$(dpkg-deb --field "$deb" Recommends)
case ", $recommends," in
  *", qt6-wayland,"*) ;;
  *) echo "the package does not recommend qt6-wayland (Recommends: $recommends)" >&2; exit 1 ;;
esac
appstreamcli validate --pedantic --no-net "$stage/usr/share/metainfo/org.kestrow.Kestrow.metainfo.xml"
if command -v lintian >/dev/null 2>&1; then
  # initial-upload-closes-no-bugs: a first upload to Debian's archive closes its ITP bug; this
  # package is not uploaded there, so there is no bug to close.
  lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs \
    --display-info --pedantic "$deb"
else
  echo "lintian is not installed: the package was not checked with it"
fi
echo "package: ok"
