# Sourced by the end-to-end tests and the benchmark: a private X server, an
# optional window manager and a private PulseAudio with a null sink, all in a
# temporary folder, stopped again by rig_stop.

rig_start() {
    RIG_DIR=$(mktemp -d /tmp/kadanso-rig.XXXXXX)
    export XDG_RUNTIME_DIR="$RIG_DIR/run"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    export HOME="$RIG_DIR/home"
    mkdir -p "$HOME"

    local display
    for display in $(seq 90 140); do
        [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
    done
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$RIG_DIR/xvfb.log" 2>&1 &
    RIG_XVFB=$!
    export DISPLAY=":$display"
    for _ in $(seq 100); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.05
    done

    if [ "${RIG_WM:-0}" = 1 ]; then
        openbox --sm-disable >"$RIG_DIR/openbox.log" 2>&1 &
        RIG_OPENBOX=$!
        sleep 0.5
    fi

    export PULSE_SERVER="unix:$RIG_DIR/pulse.sock"
    # As root PulseAudio loads nothing by itself: name every module.
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        --load="module-native-protocol-unix socket=$RIG_DIR/pulse.sock auth-anonymous=1" \
        --load="module-null-sink sink_name=rig norewinds=1 rate=44100" \
        >"$RIG_DIR/pulse.log" 2>&1 &
    RIG_PULSE=$!
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.05
    done
    pactl set-default-sink rig >/dev/null 2>&1
}

rig_stop() {
    local pid
    for pid in ${RIG_OPENBOX:-} ${RIG_PULSE:-} ${RIG_XVFB:-}; do
        kill "$pid" 2>/dev/null
    done
    for pid in ${RIG_OPENBOX:-} ${RIG_PULSE:-} ${RIG_XVFB:-}; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "${RIG_DIR:?}"
    unset RIG_OPENBOX RIG_PULSE RIG_XVFB
}
