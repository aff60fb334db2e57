# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the end-to-end tests and the benchmark: a private X server, an
# optional window manager (RIG_WM=openbox, mutter, kwin or xfwm4; 1 is
# openbox), an optional Wayland compositor (RIG_WAYLAND=sway, headless; or
# mutter or kwin, each drawing into a window on the X server; 1 is sway) and
# a private sound server with a null sink called rig (RIG_SOUND=pulseaudio,
# the default, or pipewire, whose quantum RIG_QUANTUM forces), all in a
# temporary folder, stopped again by rig_stop. RIG_SERVERS are the sound
# server's PIDs, RIG_PULSE that of the process that speaks the pulse
# protocol. A server that does not come up stops the rig and the calling
# script, with the server's log. RIG_DPI sets the X screen's resolution and
# RIG_WAYLAND_SCALE sway's output scale, as on a high-density desktop.

# rig_wait WHAT LOG COMMAND...: waits up to 10 s for COMMAND to succeed.
rig_wait() {
    local what=$1 log=$2
    shift 2
    for _ in $(seq 200); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "rig: $what did not come up within 10 s" >&2
    [ ! -f "$log" ] || tail -n 20 "$log" >&2
    rig_stop
    exit 1
}

rig_start() {
    RIG_DIR=$(mktemp -d /tmp/kadanso-rig.XXXXXX)
    export XDG_RUNTIME_DIR="$RIG_DIR/run"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    export HOME="$RIG_DIR/home"
    mkdir -p "$HOME"

    # A session bus of the rig's own: without one, a program that asks for
    # the bus (Qt's accessibility, PipeWire) would autolaunch one that outlives the rig.
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >"$RIG_DIR/dbus.log" 2>&1 &
    RIG_DBUS=$!
    rig_wait "D-Bus" "$RIG_DIR/dbus.log" test -S "$XDG_RUNTIME_DIR/bus"

    # Xvfb takes the first free display itself, binding its socket, and
    # says which: two rigs at once never share one. No reset when the last
    # client leaves, as the check that it is up does: resetting, it refused
    # the next client now and then (1 start in 8 here).
    Xvfb -displayfd 3 -screen 0 1024x768x24 ${RIG_DPI:+-dpi "$RIG_DPI"} -nolisten tcp -noreset 3>"$RIG_DIR/display" >"$RIG_DIR/xvfb.log" 2>&1 &
    RIG_XVFB=$!
    rig_wait "Xvfb" "$RIG_DIR/xvfb.log" grep -q '^[0-9]' "$RIG_DIR/display"
    export DISPLAY=":$(head -n 1 "$RIG_DIR/display")"
    rig_wait "Xvfb on $DISPLAY" "$RIG_DIR/xvfb.log" xdpyinfo
    # Desktops tell toolkits their resolution in the X resource Xft.dpi, as
    # xrdb sets it.
    [ -z "${RIG_DPI:-}" ] || xprop -root -format RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$RIG_DPI"

    case ${RIG_WAYLAND:-0} in
    0) ;;
    1 | sway) rig_wayland ;;
    mutter | kwin) rig_wayland_nested "$RIG_WAYLAND" ;;
    *) echo "rig: unknown Wayland compositor $RIG_WAYLAND" >&2; rig_stop; exit 1 ;;
    esac
    case ${RIG_WM:-0} in
    0) ;;
    1) rig_wm openbox ;;
    openbox | mutter | kwin | xfwm4) rig_wm "$RIG_WM" ;;
    *) echo "rig: unknown window manager $RIG_WM" >&2; rig_stop; exit 1 ;;
    esac

    case ${RIG_SOUND:-pulseaudio} in
    pulseaudio) rig_pulseaudio ;;
    pipewire) rig_pipewire ;;
    *) echo "rig: unknown sound server ${RIG_SOUND}" >&2; rig_stop; exit 1 ;;
    esac
    rig_sound_ready
    if [ -n "${RIG_QUANTUM:-}" ]; then
        pw-metadata -n settings 0 clock.force-quantum "$RIG_QUANTUM" >/dev/null \
            || { echo "rig: cannot force the quantum to $RIG_QUANTUM" >&2; rig_stop; exit 1; }
    fi
}

# Waits for the pulse server and its sink rig, which becomes the default.
rig_sound_ready() {
    local log=$RIG_DIR/pulse.log
    [ "${RIG_SOUND:-pulseaudio}" = pipewire ] && log=$RIG_DIR/pipewire-pulse.log
    rig_wait "the pulse server" "$log" pactl info
    rig_wait "the sink rig" "$log" sh -c 'pactl list short sinks | grep -q -w rig'
    # PipeWire's session manager may not take the default yet ("Not supported").
    rig_wait "the sink rig as the default" "$log" pactl set-default-sink rig
}

# A headless sway: a Wayland compositor that takes synthetic keys (wtype) and
# pointers. Sway refuses to run as root, so then it runs as nobody, in a
# folder of its own that root's programs can still reach.
rig_wayland() {
    RIG_WAYLAND_DIR=$(mktemp -d /tmp/kadanso-wayland.XXXXXX)
    printf 'xwayland disable\noutput HEADLESS-1 resolution 1024x768 scale %s\n' "${RIG_WAYLAND_SCALE:-1}" >"$RIG_WAYLAND_DIR/config"
    local as=()
    if [ "$(id -u)" -eq 0 ]; then
        chown -R nobody:nogroup "$RIG_WAYLAND_DIR"
        as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    fi
    env -i PATH="$PATH" HOME="$RIG_WAYLAND_DIR" XDG_RUNTIME_DIR="$RIG_WAYLAND_DIR" \
        WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        "${as[@]}" sway -c "$RIG_WAYLAND_DIR/config" >"$RIG_DIR/sway.log" 2>&1 &
    RIG_SWAY=$!
    rig_wait "sway" "$RIG_DIR/sway.log" sh -c '[ -S "$1/wayland-1" ] && ls "$1"/sway-ipc.*.sock' - "$RIG_WAYLAND_DIR"
    export WAYLAND_DISPLAY="$RIG_WAYLAND_DIR/wayland-1"
    SWAYSOCK=$(ls "$RIG_WAYLAND_DIR"/sway-ipc.*.sock)
    export SWAYSOCK
    RIG_OUTPUT_SIZE="1024 768"
}

# The window manager WM on the X server. Their settings live in the rig's
# home: mutter's in a key file (rig_mutter_settings), xfwm4's in an xfconfd
# of the rig's own, so that no service started for them outlives the rig.
# KWin and xfwm4 run without compositing, which costs a core on a software
# renderer and changes nothing a client sees.
rig_wm() {
    local log=$RIG_DIR/$1.log
    case $1 in
    openbox) openbox --sm-disable >"$log" 2>&1 & ;;
    mutter)
        rig_mutter_settings
        GSETTINGS_BACKEND=keyfile mutter --x11 --sm-disable >"$log" 2>&1 &
        ;;
    kwin) KWIN_COMPOSE=N kwin_x11 >"$log" 2>&1 & ;;
    xfwm4)
        rig_xfconf
        xfwm4 --compositor=off --sm-client-disable >"$log" 2>&1 &
        ;;
    esac
    RIG_WM_PID=$!
    rig_wait "the window manager $1" "$log" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
}

# GNOME's defaults, read from a key file rather than dconf, whose service
# would outlive the rig, and full screen on Super+F, as users often set it.
rig_mutter_settings() {
    mkdir -p "$HOME/.config/glib-2.0/settings"
    printf '%s\n' '[org/gnome/desktop/wm/keybindings]' "toggle-fullscreen=['<Super>f']" \
        >"$HOME/.config/glib-2.0/settings/keyfile"
}

rig_xfconf() {
    /usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd >"$RIG_DIR/xfconfd.log" 2>&1 &
    RIG_XFCONFD=$!
    rig_wait "xfconfd" "$RIG_DIR/xfconfd.log" rig_on_bus org.xfce.Xfconf
}

# rig_on_bus NAME: whether NAME has an owner on the rig's session bus.
rig_on_bus() {
    dbus-send --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:"$1" | grep -q true
}

# mutter or kwin as a Wayland compositor whose one output is a window on the
# X server, 800 x 600 for mutter (its own size), 1024 x 768 for KWin (neither
# has a headless mode that takes input):
# keys and clicks reach it through that window, and what it shows can be
# read from it. KWin's binary carries a file capability that a container
# may refuse to execute; a copy without it runs.
rig_wayland_nested() {
    local log=$RIG_DIR/$1.log socket=wayland-rig
    case $1 in
    mutter)
        rig_mutter_settings
        GSETTINGS_BACKEND=keyfile mutter --wayland --nested --no-x11 --wayland-display="$socket" >"$log" 2>&1 &
        ;;
    kwin)
        cp /usr/bin/kwin_wayland "$RIG_DIR/kwin_wayland"
        KWIN_COMPOSE=Q "$RIG_DIR/kwin_wayland" --x11-display "$DISPLAY" --socket "$socket" --width 1024 --height 768 \
            --no-lockscreen --no-global-shortcuts --no-kactivities >"$log" 2>&1 &
        ;;
    esac
    RIG_COMPOSITOR=$!
    rig_wait "$1" "$log" test -S "$XDG_RUNTIME_DIR/$socket"
    # KWin takes scripts once it is on the bus, a little after its socket.
    [ "$1" = mutter ] || rig_wait "kwin on the bus" "$log" rig_on_bus org.kde.KWin
    export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$socket"
    RIG_OUTPUT_SIZE="1024 768"
    [ "$1" = kwin ] || RIG_OUTPUT_SIZE="800 600"
}

rig_pulseaudio() {
    export PULSE_SERVER="unix:$RIG_DIR/pulse.sock"
    # As root PulseAudio loads nothing by itself: name every module.
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        --load="module-native-protocol-unix socket=$RIG_DIR/pulse.sock auth-anonymous=1" \
        --load="module-null-sink sink_name=rig norewinds=1 rate=44100" \
        >"$RIG_DIR/pulse.log" 2>&1 &
    RIG_PULSE=$!
    RIG_SERVERS=$RIG_PULSE
}

# PipeWire with its pulse server and a null sink of its own, on the rig's
# D-Bus; everything it keeps lives in the rig's folder.
rig_pipewire() {
    unset PULSE_SERVER PULSE_RUNTIME_PATH PULSE_COOKIE PULSE_SINK
    export PIPEWIRE_RUNTIME_DIR="$XDG_RUNTIME_DIR" XDG_CONFIG_HOME="$RIG_DIR/config" XDG_STATE_HOME="$RIG_DIR/state"
    mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" "$XDG_STATE_HOME"
    cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/rig.conf" <<'CONF'
context.objects = [
    { factory = adapter
      args = {
          factory.name = support.null-audio-sink
          node.name = rig
          media.class = Audio/Sink
          audio.position = [ MONO ]
          node.driver = true
          node.always-process = true
      }
    }
]
CONF
    pipewire >"$RIG_DIR/pipewire.log" 2>&1 &
    RIG_PIPEWIRE=$!
    rig_wait "PipeWire" "$RIG_DIR/pipewire.log" test -S "$XDG_RUNTIME_DIR/pipewire-0"
    wireplumber >"$RIG_DIR/wireplumber.log" 2>&1 &
    RIG_WIREPLUMBER=$!
    pipewire-pulse >"$RIG_DIR/pipewire-pulse.log" 2>&1 &
    RIG_PULSE=$!
    RIG_SERVERS="$RIG_PIPEWIRE $RIG_PULSE"
}

# What the rig's session bus started on demand (AT-SPI's bus, KWin's
# shortcut service): the bus leaves them to init, and they would outlive the
# rig. Found by the bus they were started for.
rig_bus_services() {
    [ -n "${RIG_DBUS:-}" ] || return 0
    local pid
    for pid in $(ps -o pid= --ppid 1) $(ps -o pid= --ppid "$RIG_DBUS"); do
        # The bus gives its services its address with its guid after it.
        { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | awk -v bus="DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" \
            '$0 == bus || index($0, bus ",") == 1 { found = 1 } END { exit !found }' && echo "$pid"
    done
}

rig_stop() {
    [ -n "${RIG_DIR:-}" ] || return 0
    local pid
    local pids="${RIG_SWAY:-} ${RIG_COMPOSITOR:-} ${RIG_WM_PID:-} ${RIG_XFCONFD:-} $(rig_bus_services) ${RIG_PULSE:-} ${RIG_WIREPLUMBER:-} ${RIG_PIPEWIRE:-} ${RIG_DBUS:-} ${RIG_XVFB:-}"
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true # gone already
    done
    for pid in $pids; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "${RIG_DIR:?}" ${RIG_WAYLAND_DIR:+"$RIG_WAYLAND_DIR"}
    unset RIG_DIR RIG_SWAY RIG_WAYLAND_DIR RIG_COMPOSITOR RIG_WM_PID RIG_XFCONFD RIG_PULSE RIG_WIREPLUMBER RIG_PIPEWIRE RIG_DBUS RIG_XVFB RIG_SERVERS
}
