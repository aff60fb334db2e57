#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# End-to-end: the program under a real X server with a window manager and a
# private sound server, driven by keys and mouse, its ticks recorded.
#   e2e.sh SCENARIO SERVER KADANSO PROBE SOURCE_DIR [CLICK]
# SERVER is pulseaudio, pipewire, or pipewire-2048 (its quantum forced to
# 2048), or wine: KADANSO is then the Windows build's kadanso.exe, run under
# Wine on PulseAudio.
set -uo pipefail
scenario=$1 server=$2 kadanso=$3 probe=$4 source=$5 click=${6:-}
export RIG_WM=1 RIG_SOUND=${server%-*}
launch=()
if [ "$server" = wine ]; then
    export RIG_SOUND=pulseaudio
    source "$source/tests/windows/prefix.sh"
    wine_prefix "$(dirname "$(dirname "$kadanso")")/wineprefix"
    launch=(wine)
fi
[ "$scenario" = wayland ] && export RIG_WAYLAND=1
[ "$server" = pipewire-2048 ] && export RIG_QUANTUM=2048
# The program must not depend on the caller's locale; the rig's tools get a UTF-8 one.
export LANG=C.UTF-8
unset LC_ALL LANGUAGE
source "$source/scripts/rig.sh"
rig_start
trap 'kill "$app" 2>/dev/null; [ -n "${launch[*]}" ] && wineserver -k 2>/dev/null; rig_stop' EXIT

out=$(mktemp -p "$RIG_DIR")
fail() { echo "FAIL ($scenario on $server): $*"; cat "$out"; exit 1; }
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
[ "$scenario" = wayland ] && program_env="QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client"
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
onsets() { awk '$1 == "onset" { print $2 }' "$out"; }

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

# Checks that every tick recorded in $out falls on the beat of the run whose
# first probe printed FIRST, to within MS, and that there are some. The beat
# is where that probe heard the run's first tick: the program times a run
# from when it takes the key, which a loaded machine may delay by a few
# hundred ms, and these checks are about the beat staying where it was.
check_on_beat() {
    local beat
    beat=$(awk '$1 == "steady" { origin = $2 } $1 == "onset" { printf "%.3f\n", origin + $2; exit }' <<<"$1")
    [ -n "$beat" ] || fail "no tick before"
    awk -v beat="$beat" -v within="$2" '
        $1 == "steady" { origin = $2 }
        $1 == "onset" {
            t = origin + $2 - beat # ms after the first tick was heard
            k = int(t / 1332 + 0.5)
            off = t - k * 1332
            if (off > within || off < -within) { printf "a tick %.1f ms off the beat\n", off; bad = 1; exit 1 }
            n++
        }
        END {
            if (bad) exit 1
            if (n < 2) { printf "%d ticks afterwards\n", n; exit 1 }
            printf "%d ticks afterwards, all on the beat\n", n
        }' "$out" || fail "off the beat"
}

# Checks the ticks against the runs the presses started: a run started at P
# has ticks due at P + 666 ms and every 1332 ms after, until the next press
# (a stop) or the end. Every tick must be heard within 1 ms of its run's
# median latency (a run starts when the program takes the key, which this
# machine may delay by a few ms). In the beat scenario the median itself must
# be within 2 ms of zero: the tick is heard when the bob arrives.
#
# Under Wine the median must be within 10 ms (the key reaches the program
# through Wine's X driver, and Wine's audio position is only as exact as its
# 10 ms period: measured -5 to +8 ms), and the ticks are also checked against
# where the program traced writing them: written the run's interval apart to
# within what its schedule corrects, and heard as far apart as written.
# Where they are not and the program never let the device run dry, Wine's
# own driver dropped or held up audio it had taken (5-10 ms at a time, now
# and then): each such gap is reported, and the ticks after it are checked
# as shifted by it; more than two in a run fail.
check_beat() {
    local absolute=0 within=2 trace=/dev/null
    [ "$scenario" = beat ] && absolute=1
    if [ "$server" = wine ]; then
        within=10
        trace=$RIG_DIR/kadanso.log
    fi
    awk -v absolute="$absolute" -v within="$within" -v seconds="$1" -v trace="$trace" '
        function median(from, to,    i, j, k, v, s) {
            k = 0
            for (i = from; i <= to; i++) {
                v = late[i]
                for (j = k; j >= 1 && s[j] > v; j--) s[j + 1] = s[j]
                s[j + 1] = v
                k++
            }
            return k % 2 ? s[(k + 1) / 2] : (s[k / 2] + s[k / 2 + 1]) / 2
        }
        # The trace: the last place each tick was written, unless taken back.
        FILENAME == trace && $1 == "tick" && $2 == "placed" { at[$3] = $4 * 1000 / $5 }
        FILENAME == trace && $1 == "tick" && $2 == "withdrawn" && at[$3] == $4 * 1000 / $5 { delete at[$3] }
        FILENAME == trace && $1 == "stream" && $2 == "underrun" { underruns += $3 }
        FILENAME == trace { next }
        $1 == "press" { press[++presses] = $2 }
        $1 == "onset" { t[++n] = $2 }
        END {
            if (underruns) { printf "the program let the device run dry %d times\n", underruns; exit 1 }
            press[presses + 1] = seconds * 1000
            for (p = 1; p <= presses; p += 2) {
                first[++runs] = dues + 1
                for (d = press[p] + 666; d < press[p + 1]; d += 1332) due[++dues] = d
                last[runs] = dues
            }
            if (n != dues) { printf "expected %d ticks, heard %d\n", dues, n; exit 1 }
            for (i = 1; i <= n; i++) late[i] = t[i] - due[i]
            if (trace != "/dev/null") {
                # The traced ticks in the order they fell due; the first ones are those heard.
                for (d in at) { k = ++written; key[k] = d + 0; ms[k] = at[d] }
                for (i = 2; i <= written; i++)
                    for (j = i; j > 1 && key[j - 1] > key[j]; j--) {
                        v = key[j]; key[j] = key[j - 1]; key[j - 1] = v
                        v = ms[j]; ms[j] = ms[j - 1]; ms[j - 1] = v
                    }
                if (written < n) { printf "%d ticks heard, %d traced\n", n, written; exit 1 }
                for (r = 1; r <= runs; r++) {
                    shift = 0; gaps = 0
                    for (i = first[r] + 1; i <= last[r]; i++) {
                        planned = ms[i] - ms[i - 1]
                        if (planned - 1332 > 0.2 || 1332 - planned > 0.2) {
                            printf "ticks %d and %d written %.3f ms apart\n", i - 1, i, planned
                            exit 1
                        }
                        gap = t[i] - t[i - 1] - planned
                        if (gap > 0.5 || gap < -0.5) {
                            printf "ticks %d and %d heard %.2f ms apart, written %.2f ms apart: Wine dropped or held up audio\n", i - 1, i, t[i] - t[i - 1], planned
                            shift += gap
                            if (++gaps > 2) { printf "more than two gaps in run %d\n", r; exit 1 }
                        }
                        late[i] -= shift
                    }
                    dropped += gaps
                }
                printf "%d ticks traced, written %d ms apart; %d gap(s) of Wine%s driver\n", n, 1332, dropped, "\047s"
            }
            for (r = 1; r <= runs; r++) {
                if (first[r] > last[r]) continue
                m = median(first[r], last[r])
                for (i = first[r]; i <= last[r]; i++)
                    if (late[i] - m > 1 || m - late[i] > 1) {
                        printf "tick %d heard %.2f ms after its due time, the run%s median %.2f\n", i, late[i], "\047s", m
                        exit 1
                    }
                if (absolute && (m > within || m < -within)) { printf "median latency %.2f ms\n", m; exit 1 }
                printf "run %d: %d ticks, median latency %.2f ms\n", r, last[r] - first[r] + 1, m
            }
        }' "$trace" "$out" || fail "beat"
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
    awk -v forced="${quantum:-0}" '
        $1 == "reference" { late[++n] = $3 }
        END {
            if (n < 5) { printf "%d reference pulses heard\n", n; exit 1 }
            for (i = 2; i <= n; i++)
                if (late[i] - late[1] > 0.02 || late[1] - late[i] > 0.02) { printf "pulses %.3f and %.3f ms late\n", late[1], late[i]; exit 1 }
            q = late[1] * 48 # frames at 48 kHz
            for (p = 64; p <= 8192 && (q - p > 1 || p - q > 1); p *= 2) {}
            if (p > 8192) { printf "pulses %.3f ms late, not a quantum\n", late[1]; exit 1 }
            if (forced && p != forced) { printf "pulses %.3f ms late, not the forced quantum of %d\n", late[1], forced; exit 1 }
            printf "%d pulses, each %.3f ms (a quantum of %d) after the graph says\n", n, late[1], p
        }' "$out" || fail "reference"
    ;;
atspi)
    # Debian's own Python, which has pyatspi, whatever else is first on the PATH.
    /usr/bin/python3 "$source/tests/e2e/atspi.py" >"$out" 2>&1 || fail "accessibility"
    ;;
wayland)
    # The window as the compositor sees it: the desktop entry's app id, the
    # fixed size.
    tree() { swaymsg -t get_tree | tr -d ' \n'; }
    for _ in $(seq 100); do
        tree | grep -q '"app_id":"org.kadanso.Kadanso"' && break
        sleep 0.05
    done
    tree | grep -q '"app_id":"org.kadanso.Kadanso"' || fail "no window with the app id org.kadanso.Kadanso"
    tree | grep -q '"window_rect":{"x":[0-9]*,"y":[0-9]*,"width":400,"height":222}' || fail "the window is not 400x222"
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
    origin=$(awk '$1 == "origin" { print $2 }' "$out")
    onsets | awk -v o="$origin" -v s="$stopped_at" '
        { t[++n] = $1; if ($1 + o > s) late++ }
        END {
            if (n < 2) { printf "%d ticks heard\n", n; exit 1 }
            if (late) { printf "%d ticks after the stop\n", late; exit 1 }
            for (i = 2; i <= n; i++)
                if (t[i] - t[i - 1] < 1331 || t[i] - t[i - 1] > 1333) { printf "interval %.2f ms\n", t[i] - t[i - 1]; exit 1 }
            printf "%d ticks, 1332 ms apart, none after the stop\n", n
        }' || fail "beat"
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
    [ -z "$(onsets)" ] || fail "ticks heard with no sound server"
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
    size=$(xwininfo -id "$w" | awk '$1 == "Width:" { w = $2 } $1 == "Height:" { h = $2 } END { print w "x" h }')
    [ "$size" = 400x222 ] || fail "a client area of $size"
    # Fixed: the window manager offers no resizing or maximising.
    actions=$(xprop -id "$w" _NET_WM_ALLOWED_ACTIONS)
    grep -qE '_NET_WM_ACTION_(RESIZE|MAXIMIZE)' <<<"$actions" && fail "resizable: $actions"
    check_beat 3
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
    first=$(cat "$out")
    kill -KILL "$RIG_PULSE"
    wait "$RIG_PULSE" 2>/dev/null
    sleep 1.5
    rig_pulseaudio
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.05
    done
    pactl set-default-sink rig >/dev/null
    "$probe" 5 --no-window "${probe_flags[@]}" --tick "$source/resources/tic.wav" >"$out" || fail "probe failed"
    lost=$(grep -c 'звук недоступен' "$RIG_DIR/kadanso.log")
    [ "$lost" -eq 1 ] || fail "the lost server was reported $lost times"
    check_on_beat "$first" 3
    ;;
frozen|suspended)
    # The sound server stops taking audio for 25 s in the middle of a run:
    # frozen whole (SIGSTOP), or its sink suspended as while another program
    # holds the card. The program's memory stays put; afterwards every tick
    # is on the beat, and none that fell due meanwhile sounds late.
    probe 2.5
    first=$(cat "$out")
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
    check_on_beat "$first" 3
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
    [ "$ended" -eq 0 ] || fail "still running $((exited_at - closed_at)) ms after the close"
    wait "$app"
    status=$?
    wait "$recorder" || fail "probe failed"
    [ "$status" -eq 0 ] || fail "exit status $status"
    origin=$(awk '$1 == "origin" { print $2 }' "$out")
    late=$(onsets | awk -v o="$origin" -v c="$closed_at" '$1 + o > c' | wc -l)
    [ "$late" -eq 0 ] || fail "$late ticks after the close"
    [ -n "$(onsets)" ] || fail "no tick before the close: the run did not start"
    echo "exited $((exited_at - closed_at)) ms after the close, status 0"
    ;;
*)
    fail "unknown scenario"
    ;;
esac
cat "$out"
