// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Clicks on a wlroots compositor as a mouse would, through a virtual pointer.
//   click X Y WIDTH HEIGHT [COUNT]
// moves to (X, Y) of an output layout of WIDTH x HEIGHT and clicks the left
// button COUNT times (2: a double-click), 80 ms apart.
#include "virtual-pointer-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

// Both globals are filled by `global` during the first roundtrip; `seat` may stay null if no seat
// is announced, and is then passed as is when the virtual pointer is made.
static struct wl_seat *seat;
static struct zwlr_virtual_pointer_manager_v1 *manager;

// Binds version 1 of the seat and of the virtual pointer manager as the compositor announces them;
// every other interface is ignored.
static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, wl_seat_interface.name) == 0)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

// A global that goes away is ignored; whatever was bound is kept until `main` destroys it.
static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener listener = {global, global_remove};

// Event timestamps in milliseconds of the monotonic clock, cut to 32 bits so they wrap modulo 2^32
// ms; e.g. 5 s and 123456789 ns give 5123.
static uint32_t now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Splits the milliseconds into seconds and nanoseconds, e.g. 1250 gives {1, 250000000}; a sleep
// cut short by a signal is not resumed.
static void pause_ms(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&t, NULL);
}

int main(int argc, char **argv)
{
    // Exit code 2 for bad usage keeps it apart from 1, used for a missing display or virtual
    // pointer.
    if (argc < 5) {
        fprintf(stderr, "usage: click X Y WIDTH HEIGHT [COUNT]\n");
        return 2;
    }
    // `atoi` gives 0 for text that is not a number, and then no click is made at all; a negative
    // count does the same.
    const int count = argc > 5 ? atoi(argv[5]) : 1;
    // NULL connects to the display named by the environment, as libwayland does by default.
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "click: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, NULL);
    // Every global is announced, and bound by `global`, before this returns, so a null manager
    // means the compositor offers none.
    wl_display_roundtrip(display);
    if (!manager) {
        fprintf(stderr, "click: the compositor offers no virtual pointer\n");
        return 1;
    }
    // `seat` may be null here when no seat was announced.
    struct zwlr_virtual_pointer_v1 *pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
    // Let the compositor give the seat its pointer before it moves.
    wl_display_roundtrip(display);
    pause_ms(200);
    // The position is X out of WIDTH and Y out of HEIGHT, both mapped onto the layout; e.g. 960
    // 540 1920 1080 is its centre. Negative numbers wrap to huge unsigned values.
    zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), (uint32_t)atoi(argv[1]), (uint32_t)atoi(argv[2]),
                                            (uint32_t)atoi(argv[3]), (uint32_t)atoi(argv[4]));
    // The frame closes the motion as one pointer event.
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    pause_ms(100);
    for (int i = 0; i < count; ++i) {
        // Each click is a press held 20 ms, then a release. The press is only flushed; the
        // roundtrip after the release makes sure the compositor has taken both before the next
        // click starts.
        zwlr_virtual_pointer_v1_button(pointer, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(pointer);
        wl_display_flush(display);
        pause_ms(20);
        zwlr_virtual_pointer_v1_button(pointer, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer);
        wl_display_roundtrip(display);
        // The 80 ms gap falls only between clicks, so COUNT 2 gives two clicks 80 ms apart and no
        // wait after the last.
        if (i + 1 < count)
            pause_ms(80);
    }
    // Waits until the compositor has handled every request before the objects are destroyed in the
    // reverse order of their making.
    wl_display_roundtrip(display);
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(manager);
    // The seat exists only if the compositor announced one.
    if (seat)
        wl_seat_destroy(seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
