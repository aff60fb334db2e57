# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced: wine_prefix PREFIX makes PREFIX a Wine prefix, once (a first start
# takes seconds), and sets up the environment to run programs in it quietly.
wine_prefix() {
    export WINEPREFIX=$1 WINEDEBUG=-all
    # Wine names files in the locale's encoding, as a desktop session has
    # one: without it no Cyrillic name can be made.
    export LANG=C.UTF-8
    unset LC_ALL
    # No Mono or Gecko: nothing here needs them, and Wine would offer to download them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if ! [ -f "$WINEPREFIX/.made" ]; then
            rm -rf "$WINEPREFIX"
            wine wineboot -i >/dev/null 2>&1 && wineserver -w && touch "$WINEPREFIX/.made"
        fi
    ) 9>"$WINEPREFIX.lock"
}
