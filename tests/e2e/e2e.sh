#!/usr/bin/env bash
# End-to-end: the program under a real X server with a window manager and a
# private PulseAudio, driven by keys and mouse, its ticks recorded.
#   e2e.sh SCENARIO KADANSO PROBE SOURCE_DIR
set -uo pipefail
scenario=$1 kadanso=$2 probe=$3 source=$4
export RIG_WM=1
source "$source/scripts/rig.sh"
rig_start
trap 'kill "$app" 2>/dev/null; rig_stop' EXIT

out=$(mktemp -p "$RIG_DIR")
"$kadanso" 2>"$RIG_DIR/kadanso.log" &
app=$!

fail() { echo "FAIL ($scenario): $*"; cat "$out"; exit 1; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
probe() { "$probe" "$@" --tick "$source/resources/tic.wav" >"$out" || fail "probe failed"; }
window() { xdotool search --name '^КАДАНСО$' | head -n 1; }
onsets() { awk '$1 == "onset" { print $2 }' "$out"; }

# Checks that each tick follows its due time (666 ms after the press, then
# every 1332 ms) by the player's constant latency, 15 ms, give or take 15 ms.
# This machine's own stalls (wake-ups up to 50 ms late, measured) may make one
# tick late, never early; the median interval must be right to a millisecond.
check_beat() {
    local expected=$1
    onsets | awk -v n="$expected" '
        { t[NR] = $1 }
        END {
            if (NR != n) { printf "expected %d ticks, heard %d\n", n, NR; exit 1 }
            stray = 0
            for (i = 1; i <= NR; i++) {
                late = t[i] - (666 + (i - 1) * 1332)
                if (late < -1 || late > 100) { printf "tick %d heard %.1f ms after its due time\n", i, late; exit 1 }
                if (late < 0 || late > 30) stray++
            }
            if (stray > 1) { printf "%d ticks more than 30 ms late (the first %.1f ms)\n", stray, t[1] - 666; exit 1 }
            m = NR - 1
            for (i = 1; i <= m; i++) {
                v = t[i + 1] - t[i]
                for (j = i - 1; j >= 1 && d[j] > v; j--) d[j + 1] = d[j]
                d[j + 1] = v
            }
            median = m % 2 ? d[(m + 1) / 2] : (d[m / 2] + d[m / 2 + 1]) / 2
            if (median < 1331 || median > 1333) { printf "median interval %.2f ms\n", median; exit 1 }
            printf "ticks %d, first at %.1f ms, median interval %.3f ms\n", NR, t[1], median
        }' || fail "beat"
}

case $scenario in
beat)
    probe 9.5
    check_beat 7
    ;;
stop)
    probe 5 --press-again 2400
    count=$(onsets | wc -l)
    last=$(onsets | tail -n 1)
    [ "$count" -eq 2 ] || fail "expected 2 ticks before the stop, heard $count"
    awk -v t="$last" 'BEGIN { exit !(t < 2400) }' || fail "a tick at $last ms, after the stop"
    ;;
minimise)
    probe 5.5 &
    recorder=$!
    sleep 1.5
    w=$(window)
    xdotool mousemove --window "$w" 30 30 click --repeat 2 --delay 80 1
    wait "$recorder" || fail "probe failed"
    xprop -id "$w" WM_STATE | grep -q 'Iconic' || fail "the window was not minimised"
    check_beat 4
    ;;
close)
    probe 3 &
    recorder=$!
    sleep 1.5
    w=$(window)
    closed_at=$(now_ms)
    xdotool windowactivate --sync "$w" key --clearmodifiers alt+F4
    for _ in $(seq 50); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.01
    done
    exited_at=$(now_ms)
    kill -0 "$app" 2>/dev/null && fail "still running $((exited_at - closed_at)) ms after the close"
    wait "$app"
    status=$?
    wait "$recorder" || fail "probe failed"
    [ "$status" -eq 0 ] || fail "exit status $status"
    origin=$(awk '$1 == "origin" { print $2 }' "$out")
    late=$(onsets | awk -v o="$origin" -v c="$closed_at" '$1 + o > c' | wc -l)
    [ "$late" -eq 0 ] || fail "$late ticks after the close"
    echo "exited $((exited_at - closed_at)) ms after the close, status 0"
    ;;
*)
    fail "unknown scenario"
    ;;
esac
cat "$out"
