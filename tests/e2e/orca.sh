#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# End-to-end: what Orca says of the program. Orca runs beside it on the
# rig's accessibility bus and speaks through speech-dispatcher's dummy
# voice; its debug log, which records every utterance as a SPEECH OUTPUT
# line, is the listener.
#   orca.sh KADANSO SOURCE_DIR
set -uo pipefail
kadanso=$1 source=$2
export RIG_WM=1
# The program must not depend on the caller's locale; the rig's tools get a UTF-8 one.
export LANG=C.UTF-8
unset LC_ALL LANGUAGE
source "$source/scripts/rig.sh"
rig_start
log=$RIG_DIR/orca.log
: >"$log"
stop_orca() {
    # Orca is the first process of its own PID namespace: when it ends, so
    # does its speech-dispatcher.
    [ -n "${orca:-}" ] && kill -KILL "$orca" 2>/dev/null
    [ -n "${namespace:-}" ] && wait "$namespace" 2>/dev/null
}
trap 'kill "${app:-}" 2>/dev/null; wait "${app:-}" 2>/dev/null; stop_orca; rig_stop' EXIT

fail() {
    echo "FAIL (orca): $*"
    echo "--- what Orca said:"
    grep -a "SPEECH OUTPUT\|bad content" "$log"
    echo "--- the program's output:"
    cat "$RIG_DIR/kadanso.log"
    exit 1
}
# Waits up to SECONDS for a line of Orca's log after line FROM to match
# PATTERN. (grep counts: quitting at the first match would cut tail short.)
heard() {
    local from=$1 pattern=$2 seconds=$3
    for _ in $(seq $((seconds * 10))); do
        [ "$(tail -n +"$((from + 1))" "$log" | grep -ac -- "$pattern")" -gt 0 ] && return 0
        sleep 0.1
    done
    return 1
}
# Counts Orca's utterances after line FROM, up to line TO, that match PATTERN.
said() {
    sed -n "$(($1 + 1)),$2p" "$log" | grep -ac -- "SPEECH OUTPUT: '$3"
}
lines() { wc -l <"$log"; }

# As in the atspi scenario, the program starts with no locale and its
# accessibility bridge on.
env -u LANG -u LC_ALL -u LC_CTYPE -u LC_MESSAGES -u LC_TIME -u LANGUAGE QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$kadanso" 2>"$RIG_DIR/kadanso.log" &
app=$!
for _ in $(seq 400); do
    xdotool search --name '^КАДАНСО$' >/dev/null && break
    sleep 0.05
done
xdotool search --name '^КАДАНСО$' >/dev/null || fail "no window called КАДАНСО"

# Orca refuses to start beside another Orca of the same user, anywhere on
# the machine: a PID namespace of its own hides any other. Its debug log is
# written line by line (its --debug-file is block-buffered), so the test can
# wait on what it says.
unshare --pid --fork --kill-child --mount-proc /usr/bin/python3 - "$log" >"$RIG_DIR/orca.out" 2>&1 <<'PY' &
import runpy
import sys

from orca import debug

debug.debugLevel = debug.LEVEL_ALL
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(sys.argv.pop(1), "w", buffering=1)
runpy.run_path("/usr/bin/orca", run_name="__main__")
PY
namespace=$!
for _ in $(seq 100); do
    orca=$(pgrep -P "$namespace")
    [ -n "$orca" ] && break
    sleep 0.05
done
[ -n "$orca" ] || fail "Orca did not start: $(cat "$RIG_DIR/orca.out")"

# Orca reads the window and the button that has the focus.
heard 0 "SPEECH OUTPUT: 'ПУСК push button" 45 || fail "Orca did not read the focused button"
focus_read=$(lines)
[ "$(said 0 "$focus_read" 'КАДАНСО frame')" -eq 1 ] || fail "Orca did not read the window once"
[ "$(said 0 "$focus_read" 'ПУСК push button')" -eq 1 ] || fail "Orca did not read the button once"
frame_line=$(grep -an "SPEECH OUTPUT: 'КАДАНСО frame" "$log" | cut -d: -f1)
button_line=$(grep -an "SPEECH OUTPUT: 'ПУСК push button" "$log" | cut -d: -f1)
[ "$frame_line" -lt "$button_line" ] || fail "Orca read the button before the window"

# Space starts a run: Orca says the new caption, once, while the run goes
# on (the stopwatch reaching two seconds is an event Orca receives after
# any it got from the start).
started=$(lines)
xdotool key space
heard "$started" "SPEECH OUTPUT: 'СТОП" 20 || fail "Orca did not say СТОП after the start"
heard "$started" "accessible-name for \[label | Секундомер: 00:00:02\]" 20 \
    || fail "the stopwatch did not reach two seconds"
run=$(lines)
[ "$(said "$started" "$run" 'СТОП')" -eq 1 ] || fail "СТОП said more than once"
[ "$(said "$started" "$run" 'СТОП push button.')" -eq 1 ] || fail "СТОП not said as the button it is"
[ "$(said "$started" "$run" 'ПУСК')" -eq 0 ] || fail "ПУСК said during the run"

# Space again stops it: Orca says ПУСК.
stopped=$(lines)
xdotool key space
heard "$stopped" "SPEECH OUTPUT: 'ПУСК push button." 20 || fail "Orca did not say ПУСК after the stop"
[ "$(said "$stopped" '$' 'СТОП')" -eq 0 ] || fail "СТОП said again after the stop"

# Nothing crashed: both the program and Orca still run.
kill -0 "$app" 2>/dev/null || fail "the program ended"
kill -0 "$orca" 2>/dev/null || fail "Orca ended: $(tail -n 20 "$RIG_DIR/orca.out")"
echo "orca: read the window and the button, said СТОП after the start and ПУСК after the stop:"
grep -a "SPEECH OUTPUT" "$log"
