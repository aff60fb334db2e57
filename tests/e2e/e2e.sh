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

# Checks that the onsets start 666 ms after the press and follow every 1332 ms.
check_beat() {
    local expected=$1
    onsets | awk -v n="$expected" '
        { t[NR] = $1 }
        END {
            if (NR != n) { printf "expected %d ticks, heard %d\n", n, NR; exit 1 }
            if (t[1] < 666 - 15 || t[1] > 666 + 15) { printf "first tick at %.1f ms, not 666\n", t[1]; exit 1 }
            for (i = 2; i <= NR; i++) {
                d = t[i] - t[i-1]
                if (d < 1332 - 15 || d > 1332 + 15) { printf "interval %.1f ms, not 1332\n", d; exit 1 }
            }
            mean = (t[NR] - t[1]) / (NR - 1)
            if (mean < 1331 || mean > 1333) { printf "mean interval %.2f ms\n", mean; exit 1 }
            printf "ticks %d, first at %.1f ms, mean interval %.3f ms\n", NR, t[1], mean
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
