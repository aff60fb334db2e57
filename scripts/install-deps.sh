#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the package lists name (scripts/deps.txt by default) and this
# machine lacks (Debian 12).
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
[ $# -gt 0 ] || set -- "$here/deps.txt"
mapfile -t wanted < <(cat "$@" | grep -v -E '^\s*(#|$)')
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
