#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the program and starts it.
set -euo pipefail
top=$(dirname "$(readlink -f "$0")")/..
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" --target kadanso -j"$(nproc)"
exec "$top/build/app/kadanso"
