#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures the program end to end beside a peer metronome (Debian's gtick at
# 45 BPM, through its own PulseAudio output) and a minimal Qt window, and
# writes bench/results/report.md and report.json; a full run (not --short)
# also writes its report into docs/benchmark-report.md. Each round runs on
# PulseAudio, on PipeWire at its default quantum and at 2048, and on
# PulseAudio with the program frozen for 250 ms at random moments; and, where
# the test command has made the Windows build, that build under Wine on
# PulseAudio (ours alone: the peer has no Windows build).
#   bench/bench.sh            3 rounds, 30 s of ticks each
#   bench/bench.sh --short    1 round of a few seconds: only checks that figures come out
#   bench/bench.sh --long     as the default, plus 10 minutes for memory growth and the stopwatch
set -euo pipefail
top=$(readlink -f "$(dirname "$(readlink -f "$0")")/..")
mode=${1:-default}
case $mode in
--short) rounds=1 run=6.5 idle=2 quiet=3 ;;
default|--long) rounds=3 run=30.5 idle=5 quiet=10 ;;
*) echo "usage: bench/bench.sh [--short|--long]" >&2; exit 2 ;;
esac

"$top/scripts/install-deps.sh" "$top/scripts/deps.txt" "$top/tests/deps.txt" "$top/bench/deps.txt"
build="$top/build-bench"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target kadanso probe report mapwait stopwatch_drift minimal >/dev/null
results="$top/bench/results"
mkdir -p "$results"
work=$(mktemp -d /tmp/kadanso-bench.XXXXXX)

export RIG_WM=1
source "$top/scripts/rig.sh"
pids=()
freezer=
windows_exe="$top/build-windows/app/kadanso.exe"
scenes=(pulseaudio pipewire pipewire-2048 freeze)
if [ -f "$windows_exe" ]; then
    scenes+=(wine)
    source "$top/tests/windows/prefix.sh"
    wine_prefix "$top/build-windows/wineprefix"
fi
cleanup() {
    kill "${pids[@]}" $freezer 2>/dev/null || true
    [ ! -f "$windows_exe" ] || wineserver -k 2>/dev/null || true
    [ -z "${RIG_DIR:-}" ] || rig_stop
    rm -rf "$work"
}
trap cleanup EXIT

# CPU time of every thread of some processes, in nanoseconds (%.0f: mawk's %d stops at 2^31).
cpu_ns() { for p in "$@"; do cat /proc/"$p"/task/*/schedstat 2>/dev/null; done | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
percent() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.3f\n", (b - a) / (s * 1e9) * 100 }'; }
status_kb() { awk -v k="$2:" '$1 == k { print $2 / 1024 }' /proc/"$1"/status; }

# Freezes a process for 250 ms every 1.5 to 3.5 s, at random moments.
freeze_at_random() {
    while kill -0 "$1" 2>/dev/null; do
        sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", 1.5 + r / 32768 * 2 }')"
        kill -STOP "$1" 2>/dev/null || break
        sleep 0.25
        kill -CONT "$1" 2>/dev/null
    done
}

# measure SCENE NAME WINDOW COMMAND...: one round, "metric value" lines on stdout.
measure() {
    local scene=$1 name=$2 window=$3
    shift 3
    local pid startup
    read -r pid startup < <("$build/bench/mapwait" "$@")
    pids+=("$pid")
    sleep 1
    local c0 c1 q0 q1
    if [ "$scene" = pulseaudio ]; then
        echo "startup_ms $startup"
        c0=$(cpu_ns "$pid"); sleep "$idle"; c1=$(cpu_ns "$pid")
        echo "cpu_idle_pct $(percent "$c0" "$c1" "$idle")"
    fi
    if [ "$scene" = freeze ]; then
        freeze_at_random "$pid" &
        freezer=$!
    fi
    # On PipeWire the recording is timed by the graph itself.
    local flags=()
    [ "$RIG_SOUND" = pipewire ] && flags=(--pipewire)
    "$build/measure/probe" "$run" --window "$window" "${flags[@]}" --tick "$top/resources/tic.wav" >"$work/probe-$name.txt"
    # gtick at 45 BPM ticks at the press; ours on its own beat.
    local beat_of=()
    [ "$name" = gtick ] && beat_of=(--beat 1333.333 0)
    "$build/bench/report" figures "$work/probe-$name.txt" "$run" "${beat_of[@]}"
    if [ -n "$freezer" ]; then
        kill "$freezer" 2>/dev/null || true
        wait "$freezer" 2>/dev/null || true
        freezer=
        kill -CONT "$pid" 2>/dev/null
    else
        # Running, with nothing recording: the program's and the sound server's share.
        c0=$(cpu_ns "$pid"); q0=$(cpu_ns $RIG_SERVERS); sleep "$quiet"; c1=$(cpu_ns "$pid"); q1=$(cpu_ns $RIG_SERVERS)
        echo "cpu_running_pct $(percent "$c0" "$c1" "$quiet")"
        echo "server_cpu_pct $(awk -v d="$(percent "$q0" "$q1" "$quiet")" -v b="$server_idle" 'BEGIN { printf "%.3f\n", d - b }')"
        if [ "$scene" = wine ]; then
            # Wine's own services: its server and the Windows processes beside ours.
            local services
            services=$(pgrep -d ' ' -f '^(/usr/lib/wine/wineserver|C:\\windows\\)' || true)
            q0=$(cpu_ns $services); sleep "$quiet"; q1=$(cpu_ns $services)
            echo "services_cpu_pct $(percent "$q0" "$q1" "$quiet")"
        fi
    fi
    if [ "$scene" = pulseaudio ]; then
        echo "peak_rss_mb $(status_kb "$pid" VmHWM)"
        if [ "$mode" = --long ] && [ "$name" = kadanso ] && [ "$round" = 1 ]; then
            echo "rss_1min_mb $(status_kb "$pid" VmRSS)"
            sleep 540
            echo "rss_10min_mb $(status_kb "$pid" VmRSS)"
            echo "peak_rss_10min_mb $(status_kb "$pid" VmHWM)"
        fi
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

# The floor: a minimal Qt window with a silent stream, its start-up and memory.
measure_minimal() {
    local pid startup
    read -r pid startup < <("$build/bench/mapwait" "$build/bench/minimal")
    pids+=("$pid")
    echo "startup_ms $startup"
    sleep $((2 + quiet))
    echo "peak_rss_mb $(status_kb "$pid" VmHWM)"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

pulsedsp=
for scene in "${scenes[@]}"; do
    case $scene in
    pulseaudio|freeze|wine) RIG_SOUND=pulseaudio; unset RIG_QUANTUM ;;
    pipewire) RIG_SOUND=pipewire; unset RIG_QUANTUM ;;
    pipewire-2048) RIG_SOUND=pipewire; RIG_QUANTUM=2048 ;;
    esac
    export RIG_SOUND
    [ -n "${RIG_QUANTUM:-}" ] && export RIG_QUANTUM
    rig_start
    q0=$(cpu_ns $RIG_SERVERS); sleep "$quiet"; q1=$(cpu_ns $RIG_SERVERS)
    server_idle=$(percent "$q0" "$q1" "$quiet")
    # gtick as its users run it, through its own PulseAudio output.
    printf 'SampleFilename = <default>\nSoundSystem = <pulseaudio>\nSoundDevice = <pulseaudio>\nSpeed = 45\nVolume = 100\nMeter = 1\nVisualTick = 0\n' >"$HOME/.gtickrc"
    # Beyond PulseAudio, only the beat and the cost.
    keep='.'
    prefix=
    if [ "$scene" != pulseaudio ]; then
        keep='^(missing_or_extra|sd_ms|max_deviation_ms|latency_median_ms|latency_p5_p95_ms|cpu_running_pct|server_cpu_pct) '
        prefix="${scene}_"
    fi
    program=("$build/app/kadanso")
    if [ "$scene" = wine ]; then
        keep='^(missing_or_extra|dropouts|sd_without_dropouts_ms|max_deviation_without_dropouts_ms|latency_median_ms|cpu_running_pct|server_cpu_pct|services_cpu_pct) '
        program=(env LANG=C.UTF-8 wine "$windows_exe")
    fi
    for round in $(seq "$rounds"); do
        measure "$scene" kadanso КАДАНСО "${program[@]}" | grep -E "$keep" | sed "s/^/$prefix/" >>"$work/kadanso.$round"
        # Ours alone under Wine: the peer has no Windows build.
        [ "$scene" = wine ] && continue
        measure "$scene" gtick "GTick 0.5.5" gtick | grep -E "$keep" | sed "s/^/$prefix/" >>"$work/gtick.$round"
        [ "$scene" = pulseaudio ] && measure_minimal >>"$work/minimal.$round"
    done
    rig_stop
    unset RIG_DIR
done
if [ "$mode" = --long ]; then
    read -r shown at < <(QT_QPA_PLATFORM=offscreen "$build/bench/stopwatch_drift" 600)
    awk -v s="$shown" -v t="$at" 'BEGIN { printf "stopwatch_error_ms %.1f\n", t - s * 1000 }' >>"$work/kadanso.1"
fi

# Medians over the rounds, the ratio to the peer, and the targets; a bench
# that heard no tick of ours has measured nothing, and fails once it has said so.
report="$results/report.md"
status=0
{
    echo "This report is written by bench/bench.sh; run it again rather than edit it."
    echo
    "$build/bench/report" summary --date "$(date -u +%Y-%m-%d)" \
        --machine "$(nproc) cores, $(uname -m), $(. /etc/os-release; echo "$PRETTY_NAME")" \
        --rounds "$rounds" --seconds "$run" --json "$results/report.json" \
        "$work"/kadanso.* "$work"/gtick.* "$work"/minimal.*
} >"$report" || status=$?
cat "$report"
# A full run's report is the one the documentation links.
[ "$mode" = --short ] || cp "$report" "$top/docs/benchmark-report.md"
exit "$status"
