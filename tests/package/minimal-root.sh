#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# The install recipe on a machine that has only what the program needs: a
# minimal Debian 12 root, given the packages of scripts/deps.txt alone, where
# a plain configure and build must work and the README's recipe must make and
# install the package.
#   minimal-root.sh SOURCE_DIR
# Needs root. The pristine root is kept in /var/cache/kadanso (or
# KADANSO_ROOT_CACHE) so that later runs skip debootstrap.
set -euo pipefail
source=$(readlink -f "$1")
cache=${KADANSO_ROOT_CACHE:-/var/cache/kadanso}/debian-12-minbase.tar
mirror=http://deb.debian.org/debian
work=$(mktemp -d /tmp/kadanso-root.XXXXXX)
# Never through a mount that outlived the recipe.
trap 'rm -rf --one-file-system "$work"' EXIT
root=$work/root
fail() { echo "FAIL: $*"; exit 1; }

if [ ! -f "$cache" ]; then
    command -v debootstrap >/dev/null || fail "debootstrap is missing (tests/deps.txt)"
    mkdir -p "$(dirname "$cache")"
    debootstrap --variant=minbase bookworm "$work/fresh" "$mirror" >"$work/debootstrap.log" 2>&1 \
        || { tail -n 20 "$work/debootstrap.log"; fail "debootstrap"; }
    tar -C "$work/fresh" -cf "$cache.part" . && mv "$cache.part" "$cache"
    rm -rf "$work/fresh"
fi
mkdir -p "$root"
tar -C "$root" -xf "$cache"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# The source as a user has it: the tree without build output or history.
mkdir -p "$root/src"
tar -C "$source" --exclude='./build*' --exclude=./.git --exclude=./bench/results -cf - . | tar -C "$root/src" -xf -

cat >"$root/recipe.sh" <<'SH'
set -euo pipefail
cd /src
scripts/install-deps.sh scripts/deps.txt >/tmp/deps.log 2>&1 || { tail -n 20 /tmp/deps.log; exit 1; }
# A plain configure, the tests' parts that need more packages saying so
# and staying out; then the README's recipe, line by line, in the same tree,
# which builds all that was configured.
cmake -S . -B build >/tmp/configure.log 2>&1 || { cat /tmp/configure.log; echo "FAIL: a plain configure"; exit 1; }
grep -- '-- .*left out' /tmp/configure.log || true
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKADANSO_MAINTAINER="Test Maintainer <test@example.com>" >/dev/null
cmake --build build -j"$(nproc)" >/tmp/build.log 2>&1 || { tail -n 30 /tmp/build.log; echo "FAIL: the build"; exit 1; }
(cd build && cpack -G DEB) >/tmp/cpack.log 2>&1 || { cat /tmp/cpack.log; echo "FAIL: cpack"; exit 1; }
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./build/kadanso_*.deb >/tmp/install.log 2>&1 \
    || { cat /tmp/install.log; echo "FAIL: installing the package"; exit 1; }
dpkg-query -W -f='${Status} ${Version}\n' kadanso
# Every library it links is there.
! ldd /usr/bin/kadanso | grep 'not found' || { echo "FAIL: missing libraries"; exit 1; }
SH

# Mounts live in a namespace of their own and go with it. Inside a chroot,
# whose root is no mount point, the namespace cannot be made private: its
# mounts would reach the outer one, so the shell that made them undoes them.
propagation=private
unshare --mount --propagation private true 2>/dev/null || propagation=unchanged
unshare --mount --propagation "$propagation" sh -c '
    trap "umount \"\$1/dev/pts\" \"\$1/dev\" \"\$1/proc\" 2>/dev/null" EXIT
    mount -t proc proc "$1/proc" && mount --bind /dev "$1/dev" && mount --bind /dev/pts "$1/dev/pts" &&
    chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash /recipe.sh' - "$root" \
    || fail "the install recipe in a minimal Debian root"
echo "a minimal Debian root with scripts/deps.txt configures, builds, packages and installs КАДАНСО"
