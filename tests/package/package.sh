#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a finished build tree and checks it: the
# desktop entry and the AppStream data validate, the files land where a
# desktop looks for them, the dependencies were computed and resolve.
#   package.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/kadanso-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/kadanso_*.deb)
dpkg-deb -x "$deb" "$work/root"

for file in \
    usr/bin/kadanso \
    usr/share/applications/org.kadanso.Kadanso.desktop \
    usr/share/metainfo/org.kadanso.Kadanso.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/org.kadanso.Kadanso.svg \
    usr/share/icons/hicolor/32x32/apps/org.kadanso.Kadanso.png \
    usr/share/icons/hicolor/256x256/apps/org.kadanso.Kadanso.png \
    usr/share/man/man1/kadanso.1.gz \
    usr/share/doc/kadanso/changelog.gz \
    usr/share/doc/kadanso/copyright; do
    [ -s "$work/root/$file" ] || fail "$file is missing from the package"
done
extra=$(cd "$work/root" && find . -type f | grep -v -E '^\./usr/(bin/kadanso|share/(applications|metainfo|icons|man/man1|doc/kadanso)/)' || true)
[ -z "$extra" ] || fail "unexpected files in the package: $extra"

# One version everywhere: the package's, the changelog's, the AppStream release's, the manual page's.
version=$(dpkg-deb -f "$deb" Version)
gunzip -c "$work/root/usr/share/doc/kadanso/changelog.gz" >"$work/changelog"
changelog=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog" = "$version" ] || fail "changelog version $changelog, package $version"
grep -q "<release version=\"$version\"" "$work/root/usr/share/metainfo/org.kadanso.Kadanso.metainfo.xml" || fail "AppStream release is not $version"
zcat "$work/root/usr/share/man/man1/kadanso.1.gz" | grep -q "^\.TH KADANSO 1 .*\"kadanso $version\"" || fail "manual page is not of $version"
file "$work/root/usr/bin/kadanso" | grep -q ', stripped' || fail "the binary is not stripped"

# The manual page renders without a warning, in a UTF-8 locale and in none.
for locale in C.UTF-8 C; do
    warnings=$(LC_ALL=$locale man --warnings -l "$work/root/usr/share/man/man1/kadanso.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "manual page ($locale): $warnings"
done

# Debian's own checker: no error, no warning.
lintian --allow-root "$deb" | tee "$work/lintian.log"
! grep -q -E '^[EW]: ' "$work/lintian.log" || fail "lintian"

desktop-file-validate "$work/root/usr/share/applications/org.kadanso.Kadanso.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.kadanso.Kadanso.metainfo.xml" || fail "metainfo"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libpulse0 libc6; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib"
done
apt-get install -s "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "the package does not install"; }
echo "package $(basename "$deb") checks out"
