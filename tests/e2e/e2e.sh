#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# End-to-end: the program under a real X server with a window manager and a
# private sound server, driven by keys and mouse, its ticks recorded.
#   e2e.sh SCENARIO SERVER KADANSO PROBE SOURCE_DIR [CLICK]
# SERVER is pulseaudio, pipewire, or pipewire-2048 (its quantum forced to
# 2048), or wine: KADANSO is then the Windows build's kadanso.exe, run under
# Wine on PulseAudio. What the probe recorded is checked by beat, beside it.
#
# A scenario runs once. Only when a check failed where the probe measured a
# stall of the machine (beat's status 3) does it run once more, from the
# start with a fresh rig and program; a second failure fails.
set -uo pipefail
scenario=$1 server=$2 kadanso=$3 probe=$4 source=$5 click=${6:-}
beat=$(dirname "$probe")/beat
Stalled=3
if [ -z "${KADANSO_E2E_RUN:-}" ]; then
    KADANSO_E2E_RUN=1 bash "$0" "$@"
    status=$?
    [ "$status" -eq "$Stalled" ] || exit "$status"
    echo "=== $scenario on $server: run again, from the start: the first run failed where the machine stalled ==="
    KADANSO_E2E_RUN=2 exec bash "$0" "$@"
fi
export RIG_WM=1 RIG_SOUND=${server%-*}
launch=()
if [ "$server" = wine ]; then
    export RIG_SOUND=pulseaudio
    source "$source/tests/windows/prefix.sh"
    wine_prefix "$(dirname "$(dirname "$kadanso")")/wineprefix"
    launch=(wine)
fi
[ "$scenario" = wayland ] && export RIG_WAYLAND=1
# High-density desktops: an X screen at 192 dpi, a Wayland output at scale 2.
[ "$scenario" = scale-x11 ] && export RIG_DPI=192
[ "$scenario" = scale-wayland ] && export RIG_WAYLAND=1 RIG_WAYLAND_SCALE=2
# The scenario desktop takes a desktop for SERVER, and plays on PulseAudio.
if [ "$scenario" = desktop ]; then
    export RIG_SOUND=pulseaudio
    case $server in
    *-wayland | sway) export RIG_WM=0 RIG_WAYLAND=${server%-wayland} ;;
    *) export RIG_WM=${server%-x11} ;;
    esac
fi
[ "$server" = pipewire-2048 ] && export RIG_QUANTUM=2048
# The program must not depend on the caller's locale; the rig's tools get a UTF-8 one.
export LANG=C.UTF-8
unset LC_ALL LANGUAGE
source "$source/scripts/rig.sh"
rig_start
# app is unset until the program starts: a scenario that fails before then
# still stops its rig.
trap 'kill "${app:-}" 2>/dev/null; [ -n "${launch[*]}" ] && wineserver -k 2>/dev/null; rig_stop' EXIT

out=$(mktemp -p "$RIG_DIR")
run_name=
[ "$KADANSO_E2E_RUN" = 2 ] && run_name=", run again"
fail() { echo "FAIL ($scenario on $server$run_name): $*"; cat "$out"; exit 1; }
# Checks with beat what was recorded: beat CHECK ARGS..., WHAT saying what
# failed. A failure where the machine stalled ends the first run with the
# status that has it run again.
judge() {
    local what=$1 status
    shift
    "$beat" "$@"
    status=$?
    [ "$status" -eq 0 ] && return 0
    if [ "$status" -eq "$Stalled" ] && [ "$KADANSO_E2E_RUN" = 1 ]; then
        echo "FAIL ($scenario on $server): $what, where the machine stalled: the scenario runs again"
        cat "$out"
        exit "$Stalled"
    fi
    fail "$what"
}
# The program itself starts with no locale at all, the hardest case, unless
# the scenario says otherwise.
program_env=
[ "$scenario" = locale-c-utf8 ] && program_env=LANG=C.UTF-8
# Wine itself takes the locale from the environment, as a desktop session has
# one; the program traces where it writes each tick.
[ "$server" = wine ] && program_env="LANG=C.UTF-8 KADANSO_TRACE_TICKS=1"
# No sound server where the program looks for one.
[ "$scenario" = nosound ] && program_env="$program_env PULSE_SERVER=unix:$RIG_DIR/no-server"
# On Wayland, with the client's requests logged.
[ "$scenario" = wayland ] || [ "$scenario" = scale-wayland ] && program_env="QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client"
# A desktop on Wayland: the client's requests logged, and the program's own
# title bar, where it draws one, read over AT-SPI.
[ "$scenario" = desktop ] && [ "${RIG_WAYLAND:-0}" != 0 ] \
    && program_env="QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"
# As when a screen reader runs: the toolkit's accessibility bridge is on.
[ "$scenario" = atspi ] && program_env=QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
if [ "$scenario" = locale-other ]; then
    # A non-Russian UTF-8 locale, made for the rig alone.
    localedef -i de_DE -f UTF-8 "$RIG_DIR/de_DE.UTF-8" || fail "cannot make the de_DE.UTF-8 locale"
    program_env="LOCPATH=$RIG_DIR LANG=de_DE.UTF-8"
fi
env -u LANG -u LC_ALL -u LC_CTYPE -u LC_MESSAGES -u LC_TIME -u LANGUAGE $program_env \
    "${launch[@]}" "$kadanso" 2>"$RIG_DIR/kadanso.log" &
app=$!

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# On PipeWire the probe records through the graph's own timing.
probe_flags=()
[ "$RIG_SOUND" = pipewire ] && probe_flags=(--pipewire)
probe() { "$probe" "$@" "${probe_flags[@]}" --tick "$source/resources/tic.wav" >"$out" || fail "probe failed"; }
window() { xdotool search --name '^КАДАНСО$' | head -n 1; }
# The client area of X window $1, WIDTHxHEIGHT.
client_size() { xwininfo -id "$1" | awk '$1 == "Width:" { w = $2 } $1 == "Height:" { h = $2 } END { print w "x" h }'; }
# sway's tree on one line; sway_window_shown waits up to 5 s for the
# program's window in it, and fails unless it has the design's 400 x 222.
tree() { swaymsg -t get_tree | tr -d ' \n'; }
sway_window_shown() {
    for _ in $(seq 100); do
        tree | grep -q '"app_id":"org.kadanso.Kadanso"' && break
        sleep 0.05
    done
    tree | grep -q '"app_id":"org.kadanso.Kadanso"' || fail "no window with the app id org.kadanso.Kadanso"
    tree | grep -q '"window_rect":{"x":[0-9]*,"y":[0-9]*,"width":400,"height":222}' || fail "the window is not 400x222"
}

# Waits up to STEPS times 10 ms for the program to end; false if it runs on.
ends_within() {
    for _ in $(seq "$1"); do
        kill -0 "$app" 2>/dev/null || return 0
        sleep 0.01
    done
    ! kill -0 "$app" 2>/dev/null
}
rss() { awk '$1 == "VmRSS:" { print $2 }' /proc/"$app"/status; }
# Sleeps SECONDS from when the probe running in the background pressed the
# key, which waits for the window: under Wine that takes seconds.
after_press() {
    for _ in $(seq 400); do
        grep -q '^press' "$out" && break
        sleep 0.05
    done
    sleep "$1"
}

# Checks that every tick recorded in $out falls on the beat of the run that
# the probe whose output is in FILE heard start, and that there are some. To
# within 3 ms, not a run's 1 ms: after the server was gone or stopped, the
# program places ticks on a stream it learns afresh from the server's reports.
#
# Under Wine a new stream keeps a beat of its own, every tick within 1 ms
# of it, which may be up to two periods and a half of its driver (25 ms)
# from the last: the driver's position counts what it has taken from the
# program, not what is heard, and what it keeps buffered at the sound
# server differs by whole periods from stream to stream (measured: a
# reconnected stream heard 10.0 and 20 ms early, every tick, where the
# program's own fit of the position agreed with itself within 1.1 ms); and
# each stream's fit is anchored early on reports that err by a period
# either way, which leaves up to half a period between two streams' beats
# (measured over 23 reconnects and device changes: from -20 to +10.0 ms,
# -4.9, -3.8 and +4.4 among them, the program before and after its latest
# changes alike).
# On Windows the position is what the device plays.
check_on_beat() {
    local flags=()
    [ "$server" = wine ] && flags=(--period 10)
    judge "off the beat" on-beat "$1" "$out" 3 "${flags[@]}"
}

# Checks the ticks against the runs the presses started and stopped: every
# tick heard, each within 1 ms of its run's median latency. In the beat
# scenario that median must be within 2 ms of zero: the tick is heard when
# the bob arrives. Under Wine within 15 ms: its driver's position counts
# what it took from the program, not what is heard, in whole periods of
# 10 ms, and what it keeps at the sound server differs from stream to stream
# by whole periods (see check_on_beat); the key reaches the program through
# Wine's X driver, later on a loaded machine (medians measured from -5 to
# +10.8 ms). The ticks are also checked against where the program traced
# writing them, which tells Wine's own dropouts.
check_beat() {
    local flags=() within=2
    # Under the sanitizers the program itself takes the key later (their
    # allocator is on its way): medians measured 0.6 to 2.7 ms there, the
    # program as it was before its latest changes alike, 0.2 to 1.0 ms
    # without them.
    [ -n "${KADANSO_SANITIZED:-}" ] && within=4
    if [ "$server" = wine ]; then
        within=15
        flags=(--trace "$RIG_DIR/kadanso.log")
    fi
    [ "$scenario" = beat ] && flags+=(--absolute "$within")
    judge beat runs "$out" "$1" "${flags[@]}"
}

case $scenario in
beat)
    probe 9.5
    check_beat 9.5
    ;;
freeze)
    # Frozen from 150 ms before the second tick until 100 ms after it.
    probe 5.5 --freeze "$app" 1850 250
    grep -q '^freeze' "$out" || fail "the program was not frozen"
    check_beat 5.5
    ;;
stop)
    # A stop 150 ms before the second tick, which is queued by then.
    probe 4 --press-again 1850
    check_beat 4
    ;;
restart)
    # A stop and at once a start: nothing of the old run sounds after the
    # stop. (Within a millisecond of a release, X reports a press as the
    # key's auto-repeat, which a button ignores.)
    probe 5.5 --press-again 1850 --press-again 1900
    check_beat 5.5
    ;;
reference)
    # The probe's recorder against the graph's own account of when a
    # playback stream is heard: every pulse comes exactly one quantum later,
    # the quantum a device holds ahead of the one being written, which that
    # account leaves out for a sink that does not report it.
    "$probe" 4 --reference "${probe_flags[@]}" >"$out" || fail "probe failed"
    quantum=$(pw-metadata -n settings 0 clock.force-quantum 2>/dev/null | sed -n "s/.*value:'\([0-9]*\)'.*/\1/p")
    judge reference reference "$out" --quantum "${quantum:-0}"
    ;;
atspi)
    # Debian's own Python, which has pyatspi, whatever else is first on the PATH.
    /usr/bin/python3 "$source/tests/e2e/atspi.py" >"$out" 2>&1 || fail "accessibility"
    ;;
wayland)
    # The window as the compositor sees it: the desktop entry's app id, the
    # fixed size.
    sway_window_shown
    # Space starts a run, whose ticks are recorded, and space stops it.
    "$probe" 7.5 --no-window "${probe_flags[@]}" --tick "$source/resources/tic.wav" >"$out" &
    recorder=$!
    sleep 1.5
    wtype -s 300 ' ' # wtype's first key is lost unless it waits for its keyboard
    sleep 4
    wtype -s 300 ' '
    stopped_at=$(now_ms)
    # A double-click asks the compositor to minimise the window.
    "$click" $((512 - 150)) $((384 - 80)) $RIG_OUTPUT_SIZE 2 || fail "cannot click"
    wait "$recorder" || fail "probe failed"
    sleep 0.3
    grep -q 'xdg_toplevel@[0-9]*\.set_minimized()' "$RIG_DIR/kadanso.log" || fail "no set_minimized request after a double-click"
    judge "beat" ticks "$out" --before "$stopped_at"
    # Closing ends the process at once.
    closed_at=$(now_ms)
    swaymsg '[app_id="org.kadanso.Kadanso"] kill' >/dev/null
    ends_within 50 || fail "still running $(($(now_ms) - closed_at)) ms after the close"
    wait "$app" || fail "exit status $?"
    ;;
nosound)
    # Without sound the program says so in one line and otherwise works:
    # runs start and stop, and it closes at once.
    probe 4 --press-again 2500
    grep -q '^press 2' "$out" || fail "the second press was not made"
    grep -q '^onset' "$out" && fail "ticks heard with no sound server"
    lines=$(grep -c 'звук недоступен' "$RIG_DIR/kadanso.log")
    [ "$lines" -eq 1 ] || fail "the missing sound was reported $lines times: $(cat "$RIG_DIR/kadanso.log")"
    xdotool windowactivate --sync "$(window)" key --clearmodifiers alt+F4
    ends_within 100 || fail "still running 1 s after the close"
    echo "no ticks, one line: $(grep 'звук недоступен' "$RIG_DIR/kadanso.log")"
    ;;
window)
    # The window as the window manager sees it: called КАДАНСО, with a fixed
    # client area of 400 x 222; space starts a run.
    probe 3
    w=$(window)
    [ -n "$w" ] || fail "no window called КАДАНСО"
    size=$(client_size "$w")
    [ "$size" = 400x222 ] || fail "a client area of $size"
    # Fixed: the window manager offers no resizing or maximising.
    actions=$(xprop -id "$w" _NET_WM_ALLOWED_ACTIONS)
    grep -qE '_NET_WM_ACTION_(RESIZE|MAXIMIZE)' <<<"$actions" && fail "resizable: $actions"
    check_beat 3
    ;;
scale-x11)
    # At 192 dpi the window is its design at twice the size in pixels: the
    # client area 800 x 444, the bob's fill a disc 138 pixels across (its
    # count within 8 % of that disc's area: not one drawn at the size of
    # 96 dpi, nor stepped), and a run on the beat.
    probe 3
    w=$(window)
    [ -n "$w" ] || fail "no window called КАДАНСО"
    size=$(client_size "$w")
    [ "$size" = 800x444 ] || fail "a client area of $size at 192 dpi"
    read -r count _ _ width height < <(QT_QPA_PLATFORM=xcb "$(dirname "$probe")/../tests/e2e/pixels" 808000)
    awk -v n="$count" 'BEGIN { disc = 3.14159265 * 69 * 69; exit !(n > 0.92 * disc && n < 1.08 * disc) }' \
        || fail "the bob's fill covers $count pixels, not a disc 138 across"
    [ "${width:-0}" -eq "${height:-1}" ] || fail "the bob is $width x $height, not round"
    check_beat 3
    ;;
scale-wayland)
    # On an output at scale 2 the window keeps its size in the compositor's
    # units and draws at twice the density: its buffers 800 x 444 at scale 2.
    sway_window_shown
    grep -q 'wl_surface@[0-9]*\.set_buffer_scale(2)' "$RIG_DIR/kadanso.log" || fail "no buffer at scale 2"
    grep -q 'create_buffer(new id wl_buffer@[0-9]*, [0-9]*, 800, 444,' "$RIG_DIR/kadanso.log" || fail "no buffer of 800 x 444"
    swaymsg '[app_id="org.kadanso.Kadanso"] kill' >/dev/null
    ends_within 100 || fail "still running 1 s after the close"
    ;;
locale-*)
    # Both titles read КАДАНСО, the legacy one in an encoding that can hold
    # it, so that xdotool and older taskbars find the window by name.
    probe 3
    w=$(window)
    [ -n "$w" ] || fail "no window called КАДАНСО"
    xprop -id "$w" WM_NAME | grep -q '^WM_NAME(\(COMPOUND_TEXT\|UTF8_STRING\)) = "КАДАНСО"$' \
        || fail "legacy title: $(xprop -id "$w" WM_NAME)"
    xprop -id "$w" _NET_WM_NAME | grep -q '"КАДАНСО"$' || fail "title: $(xprop -id "$w" _NET_WM_NAME)"
    check_beat 3
    ;;
reconnect)
    # The sound server dies mid-run and comes back: the program says so once,
    # ticks come back within about a second, each on the beat; none that fell
    # due meanwhile sounds late.
    probe 2.5
    cp "$out" "$out.first"
    kill -KILL "$RIG_PULSE"
    wait "$RIG_PULSE" 2>/dev/null
    sleep 1.5
    rig_pulseaudio
    rig_sound_ready
    "$probe" 5 --no-window "${probe_flags[@]}" --tick "$source/resources/tic.wav" >"$out" || fail "probe failed"
    lost=$(grep -c 'звук недоступен' "$RIG_DIR/kadanso.log")
    [ "$lost" -eq 1 ] || fail "the lost server was reported $lost times"
    check_on_beat "$out.first"
    ;;
frozen|suspended)
    # The sound server stops taking audio for 25 s in the middle of a run:
    # frozen whole (SIGSTOP), or its sink suspended as while another program
    # holds the card. The program's memory stays put; afterwards every tick
    # is on the beat, and none that fell due meanwhile sounds late.
    probe 2.5
    cp "$out" "$out.first"
    # The server stops taking audio (1) or takes it again (0).
    server_takes_none() {
        if [ "$scenario" = frozen ]; then
            kill "-$( [ "$1" = 1 ] && echo STOP || echo CONT)" $RIG_SERVERS
        else
            pactl suspend-sink rig "$1" || fail "cannot suspend or resume the sink"
        fi
    }
    rss_before=$(rss)
    server_takes_none 1
    sleep 25
    rss_during=$(rss)
    server_takes_none 0
    sleep 1
    "$probe" 6 --no-window "${probe_flags[@]}" --tick "$source/resources/tic.wav" >"$out" || fail "probe failed"
    rss_after=$(rss)
    echo "RSS: ${rss_before} kB before, ${rss_during} kB after 25 s, ${rss_after} kB after the probe"
    # Under the sanitizers freed memory is held back, so RSS grows regardless.
    if [ -z "${KADANSO_SANITIZED:-}" ]; then
        [ $((rss_during - rss_before)) -lt 1024 ] && [ $((rss_after - rss_before)) -lt 1024 ] \
            || fail "memory grew: ${rss_before} -> ${rss_during} -> ${rss_after} kB"
    fi
    check_on_beat "$out.first"
    ;;
minimise)
    probe 5.5 &
    recorder=$!
    after_press 1.5
    w=$(window)
    xdotool mousemove --window "$w" 30 30 click --repeat 2 --delay 80 1
    wait "$recorder" || fail "probe failed"
    xprop -id "$w" WM_STATE | grep -q 'Iconic' || fail "the window was not minimised"
    check_beat 5.5
    ;;
close)
    probe 3 &
    recorder=$!
    after_press 1.5
    w=$(window)
    closed_at=$(now_ms)
    xdotool windowactivate --sync "$w" key --clearmodifiers alt+F4
    ends_within 50
    ended=$?
    exited_at=$(now_ms)
    if [ "$ended" -ne 0 ]; then
        # The probe still records: it tells whether the machine stalled meanwhile.
        wait "$recorder" || fail "probe failed"
        judge "slow to close" stalled "$out" "$closed_at" "$exited_at" \
            "still running $((exited_at - closed_at)) ms after the close"
    fi
    wait "$app"
    status=$?
    wait "$recorder" || fail "probe failed"
    [ "$status" -eq 0 ] || fail "exit status $status"
    judge "ticks after the close, or none before it" ticks "$out" --before "$closed_at" --at-least 1
    echo "exited $((exited_at - closed_at)) ms after the close, status 0"
    ;;
desktop)
    # What the desktop does with the window, case by case.
    source "$source/tests/e2e/desktop.sh"
    ;;
device)
    # The user picks other speakers mid-run, as Wine's audio settings do it:
    # its default output, set in the prefix's registry, becomes the device
    # of another sink (Wine's own default follows the sound server's, whose
    # server moves the stream itself, as on Linux). The program follows
    # within a second, on a stream of its own on that sink, and its ticks
    # there are on the run's beat; nothing is said.
    drivers='HKCU\Software\Wine\Drivers\winepulse.drv'
    # Every other scenario plays on Wine's own default.
    default_output() {
        if [ -n "$1" ]; then
            wine reg add "$drivers" /v DefaultOutput /t REG_SZ /d "$1" /f >/dev/null 2>&1
        else
            wine reg delete "$drivers" /v DefaultOutput /f >/dev/null 2>&1
        fi
    }
    default_output ''
    pactl load-module module-null-sink sink_name=other sink_properties=device.description=other \
        norewinds=1 rate=44100 >/dev/null || fail "cannot add the sink other"
    sink=$(pactl list short sinks | awk '$2 == "other" { print $1 }')
    probe 2.5
    cp "$out" "$out.first"
    # Wine names the sink's device once the program has asked for devices.
    other=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render' /s 2>/dev/null \
        | tr -d '\r' | awk '/^HKEY_/ { key = $0 }
            toupper($1) == "{A45C254E-DF1C-4EFD-8020-67D146A850E0},14" && $3 == "other" {
                sub(/.*\\Render\\/, "", key); sub(/\\.*/, "", key); print "{0.0.0.00000000}." key; exit }')
    [ -n "$other" ] || fail "Wine has no device for the sink other"
    # The program's stream: the only one playing.
    on_other() { pactl list short sink-inputs | awk -v sink="$sink" '$2 == sink { found = 1 } END { exit !found }'; }
    on_other && fail "the stream is on the sink other before the change"
    default_output "$other"
    changed_at=$(now_ms)
    for _ in $(seq 100); do
        on_other && break
        sleep 0.01
    done
    moved_at=$(now_ms)
    on_other
    moved=$?
    # From here the probe records the other sink.
    pactl set-default-sink other
    "$probe" 5 --no-window "${probe_flags[@]}" --tick "$source/resources/tic.wav" >"$out"
    probed=$?
    default_output ''
    [ "$moved" -eq 0 ] || fail "no stream on the sink other a second after it became Wine's default"
    echo "a stream on the sink other $((moved_at - changed_at)) ms after reg.exe set the default"
    [ "$probed" -eq 0 ] || fail "probe failed"
    lines=$(grep -c 'звук недоступен' "$RIG_DIR/kadanso.log")
    [ "$lines" -eq 0 ] || fail "the change of device was said: $(cat "$RIG_DIR/kadanso.log")"
    check_on_beat "$out.first"
    ;;
*)
    fail "unknown scenario"
    ;;
esac
cat "$out"
