#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the picture of the window that the README and the AppStream data
# show, from the real program in the test rig (its X server and GNOME's window
# manager), two seconds into a run:
#   scripts/screenshot.sh BUILD [OUT.png]
# BUILD is a build with the tests (it has tests/e2e/grab); OUT defaults to
# docs/window.png. Needs what tests/deps.txt installs.
set -euo pipefail
top=$(readlink -f "$(dirname "$(readlink -f "$0")")/..")
build=$(readlink -f "$1")
out=$(readlink -f "${2:-$top/docs/window.png}")
# As users of Debian's default desktop see it.
export RIG_WM=mutter RIG_SOUND=pulseaudio LANG=C.UTF-8
source "$top/scripts/rig.sh"
rig_start
app=
trap '[ -z "$app" ] || kill "$app" 2>/dev/null || true; rig_stop' EXIT
"$build/app/kadanso" 2>"$RIG_DIR/kadanso.log" &
app=$!
w=$(xdotool search --sync --name '^КАДАНСО$' | head -n 1)
xdotool windowactivate --sync "$w" key space
sleep 2.4
# The client area and the frame the window manager drew around it.
read -r x y width height < <(xwininfo -id "$w" | awk '
    /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    $1 == "Width:" { w = $2 } $1 == "Height:" { h = $2 } END { print x, y, w, h }')
read -r left right top bottom < <(xprop -id "$w" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
"$build/tests/e2e/grab" $((x - left)) $((y - top)) $((width + left + right)) $((height + top + bottom)) "$out"
echo "$out: $((width + left + right)) x $((height + top + bottom))"
