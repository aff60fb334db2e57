#!/usr/bin/env bash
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
    usr/share/icons/hicolor/256x256/apps/org.kadanso.Kadanso.png; do
    [ -s "$work/root/$file" ] || fail "$file is missing from the package"
done
extra=$(cd "$work/root" && find . -type f | grep -v -E '^\./usr/(bin/kadanso|share/(applications|metainfo|icons)/)' || true)
[ -z "$extra" ] || fail "unexpected files in the package: $extra"

desktop-file-validate "$work/root/usr/share/applications/org.kadanso.Kadanso.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.kadanso.Kadanso.metainfo.xml" || fail "metainfo"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libpulse0 libc6; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib"
done
apt-get install -s "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "the package does not install"; }
echo "package $(basename "$deb") checks out"
