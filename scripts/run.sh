#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the program needs and is missing (asking sudo for that
# alone), builds it and starts it as the user who runs this, in their session.
set -euo pipefail
top=$(readlink -f "$(dirname "$(readlink -f "$0")")/..")
"$top/scripts/install-deps.sh" "$top/scripts/deps.txt"

# Started with sudo after all: build and run as the user who asked, in their
# own session, for a program of root's reaches neither their sound server nor
# their desktop.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    uid=$(id -u "$SUDO_USER")
    exec sudo -u "$SUDO_USER" env \
        DISPLAY="${DISPLAY:-}" WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" \
        XDG_RUNTIME_DIR="/run/user/$uid" DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus" \
        "$0" "$@"
fi

# An earlier run as root may have left the build folder to root: then build
# in the user's cache instead.
build="$top/build"
if ! [ -w "$top" ] || [ -n "$(find "$build" ! -writable -print -quit 2>/dev/null)" ]; then
    build="${XDG_CACHE_HOME:-$HOME/.cache}/kadanso/build"
    echo "run.sh: $top/build is not yours; building in $build" >&2
fi
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target kadanso -j"$(nproc)"
exec "$build/app/kadanso"
