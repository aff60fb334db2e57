#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# The installer under Wine, silent, in a Wine prefix of its own: it leaves the
# program, its licences, a Start-menu entry and an uninstall entry; the
# uninstaller then leaves nothing of them.
#   installer.sh WINDOWS_BUILD
set -uo pipefail
build=$(readlink -f "$1")
source "$(dirname "$0")/prefix.sh"
# A prefix of its own, afresh: what an earlier run installed proves nothing.
rm -rf "$build/wineprefix-installer"
wine_prefix "$build/wineprefix-installer"
trap 'wineserver -k 2>/dev/null' EXIT
fail() { echo "FAIL (installer): $*"; exit 1; }
setup=$(ls "$build"/dist/kadanso-*-setup.exe) || fail "no installer in $build/dist"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\org.kadanso.Kadanso'
installed() {
    find "$WINEPREFIX/drive_c/users" \( -path '*/AppData/Local/Programs/КАДАНСО*' \
        -o -name 'КАДАНСО.lnk' \) 2>/dev/null | sort
}
[ -z "$(installed)" ] || fail "installed before the installer ran: $(installed)"

wine "$setup" /S
wineserver -w
dir=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Programs/КАДАНСО' -type d)
[ -n "$dir" ] || fail "nothing installed"
for file in kadanso.exe uninstall.exe "licences/KADANSO GPL-3.0-or-later.txt" "licences/Qt LGPL-3.0-only.txt" licences/README.txt; do
    [ -f "$dir/$file" ] || fail "no $file"
done
# The same executable as in the zip, which CPack made from the same install.
unpacked=$(mktemp -d)
(cd "$unpacked" && cmake -E tar xf "$(ls "$build"/dist/kadanso-*-windows-x86_64.zip)") || fail "cannot unpack the zip"
cmp -s "$dir/kadanso.exe" "$unpacked"/kadanso-*/kadanso.exe || fail "kadanso.exe is not the one in the zip"
cmp -s "$dir/licences/README.txt" "$unpacked"/kadanso-*/licences/README.txt || fail "the licences differ from the zip's"
rm -rf "$unpacked"
installed | grep -q '/Start Menu/Programs/КАДАНСО.lnk$' || fail "no Start-menu entry"
wine reg query "$key" /v DisplayName >/dev/null 2>&1 || fail "no uninstall entry"
echo "installed: $(installed | wc -l) files and folders, the uninstall entry"

wine "$dir/uninstall.exe" /S
wineserver -w # the uninstaller goes on from a copy of itself
[ -z "$(installed)" ] || fail "left behind: $(installed)"
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is left"
echo "uninstalled: nothing left"
