#!/usr/bin/env bash
# Measures the program end to end beside a peer metronome (Debian's gtick at
# 45 BPM) and writes bench/results/report.md and report.json.
#   bench/bench.sh            3 rounds, 60 s of ticks each
#   bench/bench.sh --short    1 round of a few seconds: only checks that figures come out
#   bench/bench.sh --long     as the default, plus 10 minutes for memory growth and the stopwatch
set -euo pipefail
top=$(readlink -f "$(dirname "$(readlink -f "$0")")/..")
mode=${1:-default}
case $mode in
--short) rounds=1 run=6.5 idle=2 quiet=3 ;;
default|--long) rounds=3 run=60.5 idle=10 quiet=20 ;;
*) echo "usage: bench/bench.sh [--short|--long]" >&2; exit 2 ;;
esac

"$top/scripts/install-deps.sh" "$top/scripts/deps.txt" "$top/bench/deps.txt"
build="$top/build-bench"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target kadanso probe mapwait analyse stopwatch_drift >/dev/null
results="$top/bench/results"
mkdir -p "$results"
work=$(mktemp -d /tmp/kadanso-bench.XXXXXX)

export RIG_WM=1
source "$top/scripts/rig.sh"
rig_start
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; rig_stop; rm -rf "$work"; }
trap cleanup EXIT

# CPU time of every thread of a process, in nanoseconds (%.0f: mawk's %d stops at 2^31).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
percent() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.3f\n", (b - a) / (s * 1e9) * 100 }'; }
status_kb() { awk -v k="$2:" '$1 == k { print $2 / 1024 }' /proc/"$1"/status; }

# measure NAME WINDOW NOMINAL_MS FIRST_MS COMMAND...: one round, "metric value" lines on stdout.
measure() {
    local name=$1 window=$2 nominal=$3 first=$4
    shift 4
    local pid startup
    read -r pid startup < <("$build/bench/mapwait" "$@")
    pids+=("$pid")
    echo "startup_ms $startup"
    sleep 1
    local c0 c1 q0 q1
    c0=$(cpu_ns "$pid"); sleep "$idle"; c1=$(cpu_ns "$pid")
    echo "cpu_idle_pct $(percent "$c0" "$c1" "$idle")"

    "$build/tests/e2e/probe" "$run" --window "$window" --tick "$top/resources/tic.wav" >"$work/probe-$name.txt"
    "$build/bench/analyse" "$work/probe-$name.txt" "$nominal" "$first" "$run"
    awk '$1 == "clocks" { print "clocks_ppm", $2 }' "$work/probe-$name.txt"

    # Running, with nothing recording: the program's and the sound server's share.
    c0=$(cpu_ns "$pid"); q0=$(cpu_ns "$RIG_PULSE"); sleep "$quiet"; c1=$(cpu_ns "$pid"); q1=$(cpu_ns "$RIG_PULSE")
    echo "cpu_running_pct $(percent "$c0" "$c1" "$quiet")"
    echo "server_cpu_pct $(awk -v d="$(percent "$q0" "$q1" "$quiet")" -v b="$server_idle" 'BEGIN { printf "%.3f\n", d - b }')"
    echo "peak_rss_mb $(status_kb "$pid" VmHWM)"
    if [ "$mode" = --long ] && [ "$name" = kadanso ]; then
        echo "rss_1min_mb $(status_kb "$pid" VmRSS)"
        sleep 540
        echo "rss_10min_mb $(status_kb "$pid" VmRSS)"
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

q0=$(cpu_ns "$RIG_PULSE"); sleep "$quiet"; q1=$(cpu_ns "$RIG_PULSE")
server_idle=$(percent "$q0" "$q1" "$quiet")

printf 'SampleFilename = <default>\nSoundDevice = /dev/dsp\nSpeed = 45\nVolume = 100\nMeter = 1\nVisualTick = 0\n' >"$HOME/.gtickrc"
pulsedsp=$(dpkg -L libpulsedsp | grep '/libpulsedsp\.so$' | head -n 1)
for round in $(seq "$rounds"); do
    measure kadanso КАДАНСО 1332 666 "$build/app/kadanso" >"$work/kadanso.$round"
    # gtick plays through OSS; PulseAudio's wrapper carries it to the null sink.
    measure gtick "GTick 0.5.5" 1333.333 0 env LD_PRELOAD="$pulsedsp" gtick >"$work/gtick.$round"
done
if [ "$mode" = --long ]; then
    read -r shown at < <(QT_QPA_PLATFORM=offscreen "$build/bench/stopwatch_drift" 600)
    awk -v s="$shown" -v t="$at" 'BEGIN { printf "stopwatch_error_ms %.1f\n", t - s * 1000 }' >>"$work/kadanso.1"
fi

# Medians over the rounds, the ratio to the peer, and the targets.
awk -v date="$(date -u +%Y-%m-%d)" -v machine="$(nproc) cores, $(uname -m), $(. /etc/os-release; echo "$PRETTY_NAME")" \
    -v rounds="$rounds" -v run="$run" -v json="$results/report.json" '
    function median(list,    n, a, i, j, v) {
        n = split(list, a, " ")
        for (i = 2; i <= n; i++) { v = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > v + 0; j--) a[j + 1] = a[j]; a[j + 1] = v }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    {
        split(FILENAME, parts, "/"); split(parts[length(parts)], who, ".")
        values[who[1], $1] = values[who[1], $1] " " $2
        if (!($1 in seen)) { seen[$1] = 1; order[++count] = $1 }
    }
    END {
        target["missing_or_extra"] = "0"; target["median_abs_deviation_ms"] = "<= 0.05"
        target["within_1ms_pct"] = ">= 95"; target["mean_error_ms"] = "<= 0.1"; target["mean_error_steady_ms"] = "<= 0.1"
        target["latency_median_ms"] = "<= 15"; target["latency_p95_spread_ms"] = "<= 1"
        target["cpu_running_pct"] = "<= 0.5"; target["cpu_idle_pct"] = "<= 0.05"
        target["peak_rss_mb"] = "<= 35"; target["startup_ms"] = "<= 50"
        printf "Measured %s on %s; medians of %d rounds, %d s of ticks each.\n\n", date, machine, rounds, run
        printf "| figure | КАДАНСО | gtick | ratio | target |\n|---|---|---|---|---|\n"
        printf "{\"date\": \"%s\", \"machine\": \"%s\", \"rounds\": %d, \"seconds\": %d, \"figures\": {", date, machine, rounds, run > json
        for (i = 1; i <= count; i++) {
            m = order[i]
            ours = ((("kadanso", m) in values)) ? median(values["kadanso", m]) : ""
            peer = ((("gtick", m) in values)) ? median(values["gtick", m]) : ""
            ratio = (ours != "" && peer != "" && peer + 0 != 0) ? sprintf("%.2f", ours / peer) : ""
            printf "| %s | %s | %s | %s | %s |\n", m, ours, peer, ratio, (m in target) ? target[m] : ""
            printf "%s\"%s\": {\"kadanso\": %s, \"gtick\": %s}", (i > 1 ? ", " : ""), m, (ours == "" ? "null" : ours), (peer == "" ? "null" : peer) > json
        }
        print "}}" > json
    }' "$work"/kadanso.* "$work"/gtick.* | tee "$results/report.md"

# Figures or nothing: a bench that heard no tick of ours has measured nothing.
awk '$1 == "ticks" && $2 > 0 { found = 1 } END { exit !found }' "$work"/kadanso.* || { echo "bench: no tick of ours was heard" >&2; exit 1; }
