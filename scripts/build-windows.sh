#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the program for 64-bit Windows with mingw-w64 against a static
# Qt (built once per machine by build-qt-mingw.sh), with the engine's unit
# tests, then packs it:
#   build-windows.sh HOST_BUILD [BUILD]
# HOST_BUILD is a build of the program for this machine (its icon renderer
# runs here). BUILD defaults to build-windows in the source tree; in it,
# dist/ receives kadanso.exe (stripped), a zip of it with the licences, and
# the installer. Needs root, or sudo for apt. Debian 12.
set -euo pipefail
top=$(readlink -f "$(dirname "$(readlink -f "$0")")/..")
host=$(readlink -f "$1")
build=${2:-$top/build-windows}
"$top/scripts/install-deps.sh" "$top/scripts/windows-deps.txt"
qt=$("$top/scripts/build-qt-mingw.sh")

# A build against another Qt (its options changed) starts afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q "^Qt6_DIR:PATH=$qt/" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$top" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$qt" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DKADANSO_WERROR=ON -DBUILD_TESTING=ON \
    -DKADANSO_RENDER_ICON="$host/render_icon" >/dev/null
cmake --build "$build" -j"$(nproc)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
dist=$build/dist
rm -rf "$dist"
mkdir -p "$dist/kadanso/licences"
x86_64-w64-mingw32-strip -o "$dist/kadanso/kadanso.exe" "$build/app/kadanso.exe"

# Qt and what it bundles are linked in (not FreeType or md4c, which are off):
# their licences go along, and where
# their source is (the qt6-base source package, configured as
# build-qt-mingw.sh says).
qtsrc=$(readlink -f "$qt/../src")
third=$qtsrc/src/3rdparty
lic=$dist/kadanso/licences
# File names in ASCII: the packers read them in the locale, which may be none.
cp "$top/LICENSES/GPL-3.0-or-later.txt" "$lic/KADANSO GPL-3.0-or-later.txt"
cp "$qtsrc/LICENSES/LGPL-3.0-only.txt" "$lic/Qt LGPL-3.0-only.txt"
cp "$qtsrc/LICENSES/GPL-3.0-only.txt" "$lic/Qt GPL-3.0-only.txt"
cp "$third/harfbuzz-ng/COPYING" "$lic/HarfBuzz MIT.txt"
cp "$third/pcre2/LICENCE" "$lic/PCRE2 BSD-3-Clause.txt"
cp "$third/zlib/LICENSE" "$lic/zlib.txt"
cp "$third/libpng/LICENSE" "$lic/libpng.txt"
cp "$third/double-conversion/LICENSE" "$lic/double-conversion BSD-3-Clause.txt"
# mingw-w64's runtime and winpthreads, GCC's runtime libraries (GPL with the
# runtime library exception), as Debian ships them.
cp /usr/share/doc/mingw-w64-common/copyright "$lic/mingw-w64.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$lic/GCC runtime.txt"
cat >"$lic/README.txt" <<TXT
kadanso.exe $version holds, linked in: Qt $(basename "$(dirname "$qt")" | cut -d- -f2) (Core, Gui,
Widgets) with HarfBuzz, PCRE2, zlib, libpng and double-conversion as Qt
bundles them; the mingw-w64 runtime and winpthreads; GCC's libstdc++ and
libgcc. Their licences are in this folder.

Their source: Debian 12's qt6-base source package ($(dpkg-query -W -f='${source:Version}' qt6-base-dev)),
built static for Windows with the options in scripts/build-qt-mingw.sh of
КАДАНСО's source; Debian's mingw-w64 and gcc-mingw-w64 source packages.
TXT
(cd "$dist" && cmake -E tar cf "kadanso-$version-windows-x86_64.zip" --format=zip kadanso)
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSOURCE="$dist/kadanso" \
    -DICON="$build/packaging/windows/kadanso.ico" -DOUTFILE="$dist/kadanso-$version-setup.exe" "$top/packaging/windows/kadanso.nsi"
ls -l "$dist"/*.zip "$dist"/*.exe "$dist/kadanso/kadanso.exe" >&2
