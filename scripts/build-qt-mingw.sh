#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a static Qt (Core, Gui, Widgets, Test and the Windows platform plugin)
# for 64-bit Windows with mingw-w64, from Debian's own qt6-base source, once per
# machine: the result is cached outside the clone, in
#   ${KADANSO_QT_CACHE:-/var/cache/kadanso}/qt-<version>-mingw-static-<hash>/
# with src/, build/ and prefix/. A rerun after a failure carries on where the
# build stopped; once prefix/ is complete it returns at once.
# Progress goes to stderr; the only line on stdout is the prefix, so that
#   prefix=$(scripts/build-qt-mingw.sh)
# works. Needs root, or sudo for apt. Debian 12.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
top=$(readlink -f "$here/..")
toolchain_src=$top/cmake/mingw-w64-x86_64.cmake
cache_root=${KADANSO_QT_CACHE:-/var/cache/kadanso}
jobs=${KADANSO_QT_JOBS:-$(nproc)}

exec 3>&1 1>&2
say() { printf '== %s\n' "$*"; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

# --- What the build needs ----------------------------------------------------
# qt6-base-dev and qt6-base-dev-tools: the build machine's moc, rcc, uic and
# their CMake packages, of the very same version (QT_HOST_PATH=/usr).
wanted=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
        mingw-w64-x86-64-dev cmake ninja-build dpkg-dev xz-utils perl
        qt6-base-dev qt6-base-dev-tools)
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The source must be the one the host tools were built from: Qt refuses host
# tools of another version.
debver=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
qtver=${debver#*:}
qtver=${qtver%%[+~-]*}

# --- Where ---------------------------------------------------------------------
# Everything that changes the result goes into the hash, the toolchain file
# included, and so does their order; paths derived from it (the prefix,
# the toolchain's copy) do not.
opts=(
    -G Ninja
    # Small: optimised for size, each function in a section of its own, so
    # that the program's link drops what it does not call.
    -DCMAKE_BUILD_TYPE=MinSizeRel
    "-DCMAKE_C_FLAGS=-ffunction-sections -fdata-sections"
    "-DCMAKE_CXX_FLAGS=-ffunction-sections -fdata-sections"
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DBUILD_SHARED_LIBS=OFF
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF
    # Modules: Core, Gui, Widgets, Test only.
    -DFEATURE_network=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_testlib=ON
    -DFEATURE_opengl=OFF
    -DINPUT_opengl=no
    -DFEATURE_vulkan=OFF
    # The Windows platform plugin is the one wanted, not the Direct2D one.
    -DFEATURE_direct2d=OFF
    # Debian's tarball drops the wintab headers tablet support needs.
    -DFEATURE_tabletevent=OFF
    # Off explicitly: without OpenGL and Direct2D either one fails to link
    # (dynamicgl wants QOpenGLContext in the Windows plugin, directwrite3 a
    # font database that is only built along with Direct2D).
    -DFEATURE_dynamicgl=OFF
    -DFEATURE_directwrite3=OFF
    -DFEATURE_icu=OFF
    # Image plugins a static program would link in whether it reads such
    # images or not; PNG support is part of Qt Gui itself.
    -DFEATURE_jpeg=OFF
    -DFEATURE_gif=OFF
    # Qt's own copies of the third-party libraries, none of this machine's.
    -DFEATURE_fontconfig=OFF
    -DFEATURE_pkg_config=OFF
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_system_textmarkdownreader=OFF
    -DFEATURE_zstd=OFF
    # What the program never uses: Windows draws its text with GDI, not
    # FreeType; no Fusion style, Markdown, ODF or PDF.
    -DFEATURE_freetype=OFF
    -DFEATURE_style_fusion=OFF
    -DFEATURE_textmarkdownreader=OFF
    -DFEATURE_textmarkdownwriter=OFF
    -DFEATURE_textodfwriter=OFF
    -DFEATURE_pdf=OFF
)
key=$( { printf '%s\n' "$debver" "${opts[@]}"; cat "$toolchain_src"; } | sha256sum | cut -c1-10)
dir=$cache_root/qt-$qtver-mingw-static-$key
src=$dir/src
build=$dir/build
prefix=$dir/prefix
stamp=$prefix/.kadanso-complete

if [ -f "$stamp" ]; then
    echo "$prefix" >&3
    exit 0
fi

$sudo mkdir -p "$dir"
[ -w "$dir" ] || $sudo chown "$(id -u):$(id -g)" "$cache_root" "$dir"
exec 4>"$dir/.lock"
flock -n 4 || { say "waiting for another build in $dir"; flock 4; }
if [ -f "$stamp" ]; then
    echo "$prefix" >&3
    exit 0
fi
start=$(date +%s)

# A copy Qt's installed CMake files can keep pointing at, whatever becomes of
# this clone.
toolchain=$dir/mingw-w64-x86_64.cmake
cmp -s "$toolchain_src" "$toolchain" 2>/dev/null || cp "$toolchain_src" "$toolchain"

# --- Debian's source -------------------------------------------------------------
# Only deb lines are configured here; apt is given a temporary list with the
# matching deb-src lines instead of a change to this machine's configuration.
debian_entries() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    {
        # One-line style: deb [options] uri suite components...
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" {
            i = 2; sb = ""
            if ($2 ~ /^\[/) {
                for (; i <= NF; i++) {
                    if ($i ~ /^\[?signed-by=/) { sb = $i; sub(/^\[?signed-by=/, "", sb); sub(/\]$/, "", sb) }
                    if ($i ~ /\]$/) { i++; break }
                }
            }
            uri = $i; suite = $(i + 1); main = 0
            for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
            if (main) print uri, suite, (sb == "" ? "-" : sb)
        }'
        # deb822 style, one paragraph an entry.
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            awk 'function flush() {
                    if (types ~ /(^| )deb( |$)/ && comps ~ /(^| )main( |$)/ && enabled != "no") {
                        n = split(uris, u, " "); m = split(suites, s, " ")
                        for (a = 1; a <= n; a++) for (b = 1; b <= m; b++)
                            print u[a], s[b], (sb == "" ? "-" : sb)
                    }
                    types = uris = suites = comps = sb = enabled = ""
                 }
                 /^#/ { next }
                 /^[ \t]*$/ { flush(); next }
                 /^[ \t]/ { next }
                 { k = tolower($1); sub(/:$/, "", k); v = $0; sub(/^[^:]*:[ \t]*/, "", v)
                   if (k == "types") types = v; else if (k == "uris") uris = v
                   else if (k == "suites") suites = v; else if (k == "components") comps = v
                   else if (k == "enabled") enabled = tolower(v)
                   else if (k == "signed-by" && v ~ /^\//) sb = v }
                 END { flush() }' "$f"
        done
    } | awk -v c="$codename" '$2 == c || index($2, c "-") == 1' | sort -u
}

fetch_source() {
    local dl=$cache_root/dl-$debver entries
    # dl/ only exists once every file of the source package is in it.
    if [ ! -d "$dl" ]; then
        tmp=$(mktemp -d)
        trap 'rm -rf "$tmp"' EXIT
        entries=$(debian_entries)
        [ -n "$entries" ] || entries="http://deb.debian.org/debian $(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}") -"
        # Every suite of the Debian mirror in use: the exact version asked for
        # below is then found whether it came from the release, -updates or
        # -security.
        while read -r uri suite sb; do
            if [ "$sb" = - ]; then
                echo "deb-src $uri $suite main"
            else
                echo "deb-src [signed-by=$sb] $uri $suite main"
            fi
        done <<<"$entries" >"$tmp/sources.list"
        say "temporary apt sources:"; cat "$tmp/sources.list"
        mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial"
        local apt=(-o Dir::Etc::SourceList="$tmp/sources.list"
                   -o Dir::Etc::SourceParts=/dev/null
                   -o Dir::State::Lists="$tmp/lists"
                   -o Dir::Cache="$tmp/cache")
        # apt's download user could not write into these private directories.
        [ "$(id -u)" -ne 0 ] || apt+=(-o APT::Sandbox::User=root)
        apt-get "${apt[@]}" update -qq
        rm -rf "$dl.part"
        mkdir "$dl.part"
        (cd "$dl.part" && apt-get "${apt[@]}" source --download-only -qq "qt6-base=$debver")
        mv "$dl.part" "$dl"
    fi
    rm -rf "$src.part"
    dpkg-source -x "$(ls "$dl"/qt6-base_*.dsc | head -n1)" "$src.part"
    mv "$src.part" "$src"
}

if [ ! -f "$src/CMakeLists.txt" ]; then
    say "fetching qt6-base $debver"
    fetch_source
fi

# --- Configure, build, install -------------------------------------------------------
if [ ! -f "$build/build.ninja" ]; then
    say "configuring in $build"
    cmake -S "$src" -B "$build" "${opts[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_INSTALL_PREFIX="$prefix"
fi
say "building with $jobs jobs"
nice -n 10 cmake --build "$build" --parallel "$jobs"
cmake --install "$build"
touch "$stamp"
say "Qt built in $(( ($(date +%s) - start) / 60 )) min $(( ($(date +%s) - start) % 60 )) s"
echo "$prefix" >&3
