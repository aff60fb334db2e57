#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows test program under Wine, in a Wine prefix made once for the
# Windows build, shows what it printed and exits as it did.
#   wine.sh PREFIX PROGRAM.exe [ARGS...]
set -uo pipefail
source "$(dirname "$0")/prefix.sh"
wine_prefix "$1"
shift
# Without a console Wine loses the program's output: it goes to a file.
log=$(mktemp)
trap 'rm -f "$log"; wineserver -k 2>/dev/null' EXIT
wine "$@" -o "$(winepath -w "$log")",txt
status=$?
cat "$log"
exit $status
