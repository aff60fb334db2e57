#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the program for 64-bit Windows with mingw-w64 against a static
# Qt (built once per machine by build-qt-mingw.sh), with the engine's unit
# tests, then packs it:
#   build-windows.sh HOST_BUILD [BUILD]
# HOST_BUILD is a build of the program for this machine (its icon renderer
# runs here). BUILD defaults to build-windows in the source tree; in it,
# dist/ receives a zip of the stripped kadanso.exe with the licences, and
# the installer. Needs root, or sudo for apt. Debian 12.
set -euo pipefail
top=$(readlink -f "$(dirname "$(readlink -f "$0")")/..")
host=$(readlink -f "$1")
build=${2:-$top/build-windows}
mkdir -p "$build"
build=$(readlink -f "$build")
"$top/scripts/install-deps.sh" "$top/scripts/windows-deps.txt"
qt=$("$top/scripts/build-qt-mingw.sh")
# The executable's time stamp is the release date's, not the time of the
# link or of each strip: the zip and the installer then hold the same bytes.
release=$(sed -n 's/^set(KADANSO_RELEASE_DATE \([0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\)).*/\1/p' "$top/CMakeLists.txt")
# date reads an empty string as today: a date that is not found must fail.
[ -n "$release" ] || { echo "build-windows: no KADANSO_RELEASE_DATE (YYYY-MM-DD) in CMakeLists.txt" >&2; exit 1; }
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(date -u -d "$release" +%s)}

qtsrc=$(readlink -f "$qt/../src")
# Afresh each time, so that a Qt built with other options is never mixed in;
# what is up to date is not built again.
cmake --fresh -S "$top" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$qt" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DKADANSO_WERROR=ON -DBUILD_TESTING=ON \
    -DKADANSO_RENDER_ICON="$host/render_icon" \
    -DKADANSO_QT_SOURCE="$qtsrc" -DKADANSO_QT_SOURCE_VERSION="$(dpkg-parsechangelog -l "$qtsrc/debian/changelog" -S Version)" >/dev/null
cmake --build "$build" -j"$(nproc)"
# The zip and the installer, by CPack, into dist/.
rm -rf "$build/dist"
(cd "$build" && cpack >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log"; exit 1; }
ls -l "$build"/dist/* >&2
