# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# The scenario desktop, sourced by e2e.sh with the program started once on
# the desktop $server: each case of that desktop's row is checked in turn,
# all are reported in one table, and the scenario fails if any failed.
#
# How each desktop is asked and read:
# - X11 (openbox, mutter-x11, kwin-x11, xfwm4): the window manager's own
#   properties, with xprop; requests through EWMH, as a pager or a key
#   binding makes them (wmctrl);
# - kwin-wayland: KWin's scripting interface on the session bus;
# - mutter-wayland: mutter without GNOME's shell has no interface to ask, so
#   what its output shows (the program's white client area, on the X screen
#   mutter draws into), mutter's key bindings, and the program's requests;
# - sway: swaymsg and the program's requests (sway has no minimised state).
# On Wayland, buttons the program draws in a title bar of its own are read
# over AT-SPI.

desktop=$server
case $desktop in
*-wayland | sway) kind=${desktop%-wayland} ;;
*) kind=x11 ;;
esac

# Each desktop's row. offers: what its title bar offers the window, close
# only by design, with minimise where the desktop adds it whatever the window
# asks (openbox, KWin). offers_restored: the same once the window was
# minimised and restored; xfwm4 keeps listing the minimise the window offers
# while minimised, though its title bar still has no button for it. own_bar:
# the program draws its own title bar, where the compositor draws none
# (mutter on Wayland).
offers_restored=
case $desktop in
openbox) offers="close minimise" own_bar=no ;;
mutter-x11) offers="close" own_bar=no ;;
kwin-x11) offers="close minimise" own_bar=no ;;
xfwm4) offers="close" offers_restored="close minimise" own_bar=no ;;
kwin-wayland) offers="close minimise" own_bar=no ;;
mutter-wayland) offers="close" own_bar=yes ;;
sway) offers="" own_bar=no ;;
*) fail "unknown desktop $desktop" ;;
esac
offers_restored=${offers_restored:-${offers:--}}

failed=0
table=()
# report CASE EXPECTED GOT: one row of the table.
report() {
    local verdict=ok
    [ "$2" = "$3" ] || { verdict=FAIL; failed=$((failed + 1)); }
    table+=("$(printf '%-34s %-6s expected: %-28s got: %s' "$1" "$verdict" "$2" "$3")")
}

# until_true STEPS COMMAND...: polls COMMAND every 50 ms, STEPS times at most.
until_true() {
    local steps=$1
    shift
    for _ in $(seq "$steps"); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

# kwin_js JS: runs JS in KWin with c the window called КАДАНСО and say()
# printing a line, and prints what it said.
kwin_js() {
    local mark="kadanso-$(date +%s%N)"
    local file="$RIG_DIR/$mark.js" log="$RIG_DIR/kwin.log" id
    cat >"$file" <<JS
function say(text) { print("$mark " + text); }
var c = workspace.clientList().filter(function (w) { return w.caption == "КАДАНСО"; })[0];
if (c) { $1 } else { say("none"); }
print("$mark.");
JS
    id=$(dbus-send --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.loadScript \
        string:"$file" string:"$mark" | awk '$1 == "int32" { print $2 }')
    dbus-send --print-reply --dest=org.kde.KWin "/$id" org.kde.kwin.Script.run >/dev/null
    until_true 200 grep -q "^js: $mark\.$" "$log" || fail "KWin did not run a script"
    sed -n "s/^js: $mark //p" "$log"
    dbus-send --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.unloadScript string:"$mark" >/dev/null
}

sway_window() {
    swaymsg -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(node):
    yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from walk(child)
for node in walk(json.load(sys.stdin)):
    if node.get("app_id") == "org.kadanso.Kadanso":
        r, g = node["rect"], node["geometry"]
        print("%d,%d %dx%d %s %s" % (r["x"], r["y"], g["width"], g["height"],
                                   "fullscreen" if node["fullscreen_mode"] else "-", node["name"]))'
}

# The window manager has put a frame around the window.
framed() { xprop -id "$w" _NET_FRAME_EXTENTS | grep -q ' = '; }

white() { QT_QPA_PLATFORM=xcb "$(dirname "$probe")/../tests/e2e/pixels" ffffff; }

# The client area, X,Y WIDTHxHEIGHT on the screen (on sway the place of
# the frame around it, which is where sway moves it to).
geometry() {
    case $kind in
    x11) xwininfo -id "$w" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
            $1 == "Width:" { w = $2 } $1 == "Height:" { h = $2 } END { print x "," y " " w "x" h }' ;;
    kwin) kwin_js 'var g = c.bufferGeometry; say(g.x + "," + g.y + " " + g.width + "x" + g.height);' ;;
    mutter) white | awk '{ print $2 "," $3 " " $4 "x" $5 }' ;;
    sway) sway_window | cut -d ' ' -f 1,2 ;;
    esac
}

# The window's states among maximised, full screen and minimised, or "-".
states() {
    local s
    case $kind in
    x11)
        s=$(xprop -id "$w" _NET_WM_STATE WM_STATE | awk '
            /MAXIMIZED/ { m = "maximised " } /FULLSCREEN/ { f = "fullscreen " }
            /window state: Iconic/ { i = "minimised " } END { print m f i }') ;;
    kwin) s=$(kwin_js 'say((c.fullScreen ? "fullscreen " : "") + (c.minimized ? "minimised " : ""));') ;;
    sway) s=$(sway_window | cut -d ' ' -f 3 | grep -v '^-$') ;;
    mutter) s= ;;
    esac
    # A compositor asks a Wayland client to take a state, and may count it
    # taken only when the client next draws: the last it asked for counts,
    # where it came with a size beyond the window's and a state besides
    # being active (the log shows how many, not which). A size alone is a
    # resize, which a window of fixed size leaves unanswered.
    if [ "$kind" != x11 ]; then
        local width height states
        read -r width height states < <(grep -o 'xdg_toplevel@[0-9]*\.configure([0-9]*, [0-9]*, array\[[0-9]*\]' \
            "$RIG_DIR/kadanso.log" | tail -n 1 | tr -c '0-9\n' ' ' | awk '{ print $2, $3, $4 }')
        if [ "${states:-0}" -ge 8 ] && { [ "$width" -gt 400 ] || [ "$height" -gt 300 ]; }; then
            s="$s asked-${width}x$height"
        fi
    fi
    s=$(echo $s)
    echo "${s:--}"
}

# The buttons of the program's own title bar, as AT-SPI names them, one a
# line: all its buttons but the start button.
own_buttons() {
    local names
    names=$(/usr/bin/python3 "$source/tests/e2e/buttons.py") || { echo "(not on the accessibility bus)"; return; }
    grep -vx 'ПУСК' <<<"$names"
}
own_bar() {
    local names
    names=$(own_buttons)
    case $names in
    '(not'*) echo "$names" ;;
    *) grep -qx 'Закрыть' <<<"$names" && echo yes || echo no ;;
    esac
}

# What the title bar offers, of minimise, maximise, full screen, resize
# and close.
offered() {
    local s
    case $kind in
    x11)
        s=$(xprop -id "$w" _NET_WM_ALLOWED_ACTIONS | tr ',' '\n' | sed -n '
            s/.*_NET_WM_ACTION_CLOSE$/close/p; s/.*_NET_WM_ACTION_MINIMIZE$/minimise/p
            s/.*_NET_WM_ACTION_MAXIMIZE_HORZ$/maximise/p; s/.*_NET_WM_ACTION_RESIZE$/resize/p' | sort -u) ;;
    kwin)
        s=$(kwin_js 'say((c.closeable ? "close " : "") + (c.minimizable ? "minimise " : "")
            + (c.maximizable ? "maximise " : "") + (c.resizeable ? "resize" : ""));') ;;
    mutter | sway)
        # Neither draws buttons: those of the program's own bar, where it draws one.
        s=$(own_buttons | sed 's/^Закрыть$/close/; s/^Свернуть$/minimise/; s/^Развернуть$/maximise/') ;;
    esac
    s=$(echo $s)
    echo "${s:--}"
}

# The Motif hints' functions and decorations that would offer a title-bar
# button or a resizing frame: the program asks for none of them.
motif_buttons() {
    local flags functions decorations s=
    read -r flags functions decorations _ < <(xprop -id "$w" _MOTIF_WM_HINTS | sed 's/.* = //; s/,//g')
    if ((flags & 1)) && ! ((functions & 1)); then
        ((functions & 8)) && s+="minimise "
        ((functions & 16)) && s+="maximise "
    fi
    if ((flags & 2)) && ! ((decorations & 1)); then
        ((decorations & 32)) && s+="minimise-button "
        ((decorations & 64)) && s+="maximise-button "
    fi
    s=${s% }
    echo "${s:--}"
}

# Waits until the desktop has answered what was just asked: on X11 until the
# window manager has handled a request sent after it (window managers take
# them in order); on Wayland until the program has acknowledged every
# configure the compositor sent, where it sent any.
configures() { grep -c 'xdg_toplevel@[0-9]*\.configure(' "$RIG_DIR/kadanso.log"; }
configured_since() { [ "$(configures)" -gt "$1" ]; }
# The serial of the last configure the program got, or acknowledged.
last_serial() { grep -o "xdg_surface@[0-9]*\.$1([0-9]*)" "$RIG_DIR/kadanso.log" | tail -n 1 | sed 's/.*(\(.*\))/\1/'; }
all_acknowledged() { [ "$(last_serial configure)" = "$(last_serial ack_configure)" ]; }
offers_as_restored() { [ "$(offered)" = "$offers_restored" ]; }
back_in_place() { [ "$(geometry)" = "$started" ]; }
not_full_screen() { ! sway_window | grep -q ' fullscreen '; }
has_output() { [ -n "$("$@")" ]; }
x11_state() { xprop -id "$w" _NET_WM_STATE WM_STATE | grep -q "$1"; }
kwin_says() { kwin_js "$1" | grep -qx "$2"; }
white_width() { [ "$(white | cut -d ' ' -f 4)" "$1" "$2" ]; }
settled() {
    case $kind in
    x11)
        wmctrl -i -r "$w" -b add,above
        until_true 100 x11_state _NET_WM_STATE_ABOVE
        wmctrl -i -r "$w" -b remove,above
        ;;
    *)
        until_true 20 configured_since "$1" || true # none: the compositor refused
        until_true 100 all_acknowledged
        ;;
    esac
}

# Puts the window back where a desktop left it maximised or full screen, so
# that one failed case does not fail the next.
undo() {
    case $kind in
    x11)
        wmctrl -i -r "$w" -b remove,fullscreen
        wmctrl -i -r "$w" -b remove,maximized_vert,maximized_horz
        local g=${started/x/,}
        wmctrl -i -r "$w" -e "0,${g/ /,}"
        ;;
    kwin)
        local x=${started%%,*} y=${started#*,}
        kwin_js "c.fullScreen = false; c.setMaximize(false, false);
            var b = c.bufferGeometry, f = c.frameGeometry;
            c.frameGeometry = {x: f.x + $x - b.x, y: f.y + ${y%% *} - b.y, width: f.width, height: f.height};" >/dev/null
        ;;
    mutter) compositor_key super+Down ;;
    sway)
        # Sway puts it back near where it was, which the cases after do not need.
        swaymsg -q '[app_id="org.kadanso.Kadanso"] fullscreen disable'
        until_true 100 not_full_screen
        return
        ;;
    esac
    until_true 100 back_in_place
}

# refused CASE ASK...: asks the desktop (ASK) to change the window; in the end
# it keeps its size and place, maximised and full screen neither.
refused() {
    local what=$1 before="$started -" got seen=
    shift
    local asked
    asked=$(configures)
    "$@"
    settled "$asked"
    # The window may take a moment to put itself back: it counts once two
    # looks half a second apart agree.
    for _ in $(seq 10); do
        got="$(geometry) $(states)"
        [ "$got" = "$seen" ] && break
        seen=$got
        sleep 0.5
    done
    report "$what" "$before" "$got"
    [ "$got" = "$before" ] || undo
}

# Keys go to the compositor's window on the X screen.
compositor_key() { xdotool key --clearmodifiers "$@"; }

# The desktop's title bar, or the program's own, as X,Y on the screen.
title_bar() {
    local g x y
    g=$(geometry)
    x=${g%%,*} y=${g#*,}
    y=${y%% *}
    echo "$((x + 100)) $((y - 12))"
}

double_click() {
    if [ "$kind" = sway ]; then
        "$click" "$1" "$2" $RIG_OUTPUT_SIZE 2 || fail "cannot click"
        return
    fi
    xdotool mousemove "$1" "$2"
    [ "$kind" = x11 ] || until_true 100 grep -q 'wl_pointer@[0-9]*\.enter(' "$RIG_DIR/kadanso.log"
    xdotool click --repeat 2 --delay 80 1
}

# The window, once shown.
case $kind in
x11)
    until_true 200 has_output window || fail "no window called КАДАНСО"
    w=$(window)
    until_true 200 x11_state 'window state: Normal' || fail "the window was not shown"
    until_true 200 framed || fail "the window manager drew no frame around the window"
    ;;
kwin) until_true 200 kwin_says 'say(1);' 1 || fail "no window called КАДАНСО" ;;
mutter) until_true 200 white_width -ge 400 || fail "the window was not shown" ;;
sway) until_true 200 has_output sway_window || fail "no window with the app id org.kadanso.Kadanso" ;;
esac
# Where the desktop placed the window, once two looks 200 ms apart agree:
# KWin shows the window before it moves it to its place.
started=$(geometry)
for _ in $(seq 25); do
    sleep 0.2
    [ "$(geometry)" = "$started" ] && break
    started=$(geometry)
done

case $kind in
x11) report "title" "КАДАНСО" "$(xprop -id "$w" _NET_WM_NAME | sed -n 's/.* = "\(.*\)"$/\1/p')" ;;
kwin) report "title" "КАДАНСО" "$(kwin_js 'say(c.caption);')" ;;
sway) report "title" "КАДАНСО" "$(sway_window | cut -d ' ' -f 4-)" ;;
esac
report "client area" "400x222" "${started#* }"
report "title bar offers" "${offers:--}" "$(offered)"
if [ "$kind" = x11 ]; then
    report "Motif hints offer" "-" "$(motif_buttons)"
else
    report "draws its own title bar" "$own_bar" "$(own_bar)"
fi

case $kind in
x11)
    refused "maximise refused" wmctrl -i -r "$w" -b add,maximized_vert,maximized_horz
    refused "full screen refused" wmctrl -i -r "$w" -b add,fullscreen
    refused "resize refused" wmctrl -i -r "$w" -e 0,-1,-1,600,400
    ;;
kwin)
    refused "maximise refused" kwin_js 'c.setMaximize(true, true);'
    refused "full screen refused" kwin_js 'c.fullScreen = true;'
    refused "resize refused" kwin_js 'var g = c.frameGeometry; c.frameGeometry = {x: g.x, y: g.y, width: 600, height: 400};'
    ;;
mutter)
    refused "maximise refused" compositor_key super+Up
    refused "full screen refused" compositor_key super+f
    refused "resize refused" compositor_key alt+F8 Right Right Right Down Down Return
    ;;
sway)
    # Sway has no maximised state.
    refused "full screen refused" swaymsg -q '[app_id="org.kadanso.Kadanso"] fullscreen enable'
    ;;
esac
# A double-click on the title bar maximises where a desktop lets it.
[ "$kind" = sway ] || refused "title-bar double-click refused" double_click $(title_bar)

# A double-click in the window minimises it.
read -r x y < <(geometry | tr ',x' '  ' | awk '{ print $1 + 30, $2 + 30 }')
double_click "$x" "$y"
case $kind in
x11)
    until_true 100 x11_state 'window state: Iconic'
    report "double-click minimises" "minimised" "$(states)"
    ;;
kwin)
    until_true 100 kwin_says 'say(c.minimized);' true
    report "double-click minimises" "minimised" "$(states)"
    ;;
mutter)
    until_true 100 white_width -eq 0
    report "double-click hides the window" "0x0" "$(geometry | cut -d ' ' -f 2)"
    ;;
esac
if [ "$kind" != x11 ]; then
    until_true 100 grep -q 'xdg_toplevel@[0-9]*\.set_minimized()' "$RIG_DIR/kadanso.log"
    report "double-click asks to minimise" "set_minimized" "$(grep -o 'set_minimized' "$RIG_DIR/kadanso.log" | head -n 1)"
fi

# Restored, it is where it was, offering what it offered.
case $kind in
x11) wmctrl -i -a "$w" ;;
kwin) kwin_js 'c.minimized = false;' >/dev/null ;;
mutter) compositor_key alt+Tab ;;
esac
if [ "$kind" != sway ]; then
    until_true 100 back_in_place
    report "restored in place" "$started -" "$(geometry) $(states)"
    # The window may take back what it offered only while minimised.
    until_true 100 offers_as_restored
    report "restored, title bar offers" "$offers_restored" "$(offered)"
    [ "$kind" = x11 ] && report "restored, Motif hints offer" "-" "$(motif_buttons)"
fi

if [ "$kind" = sway ]; then
    # Sway sizes a floating window's frame as told, the window inside keeping
    # its size (last: sway centres it in the frame, away from where the
    # cases above click).
    asked=$(configures)
    swaymsg -q '[app_id="org.kadanso.Kadanso"] resize set 600 400'
    settled "$asked"
    report "resized frame, the window keeps" "400x222" "$(geometry | cut -d ' ' -f 2)"
fi

# Closing ends the program at once.
closed_at=$(now_ms)
case $kind in
x11) wmctrl -i -c "$w" ;;
kwin) kwin_js 'c.closeWindow();' >/dev/null ;;
mutter) compositor_key alt+F4 ;;
sway) swaymsg -q '[app_id="org.kadanso.Kadanso"] kill' ;;
esac
if ends_within 200; then
    wait "$app"
    report "close ends the program" "status 0" "status $?"
else
    report "close ends the program" "status 0" "running $(($(now_ms) - closed_at)) ms after"
fi

echo "$desktop:"
printf '  %s\n' "${table[@]}"
[ "$failed" -eq 0 ] || fail "$failed of ${#table[@]} cases on $desktop"
