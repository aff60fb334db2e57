// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Records what the program plays while pressing its keys, as a user would.
//
//   probe SECONDS [--window NAME] [--no-press] [--no-window] [--press-again MS]...
//         [--freeze PID MS FOR_MS]
//
// Waits for a window called NAME to be mapped, focuses it, presses space and
// records the default sink's monitor for SECONDS; presses again, or freezes
// process PID (SIGSTOP) for FOR_MS, MS after the first press. With
// --no-window it only records (no X display needed, as under Wayland). Prints one line per event,
// times in milliseconds from the release of the first press (the button acts
// on release) on the steady clock:
//   press MS         a press of space
//   freeze MS FOR    the program was frozen from MS for FOR ms
//   onset MS         the start of a tick
//   origin MS        the time of reference on the wall clock, in ms since 1970
//   clocks PPM       how much faster the steady clock runs than the audio
//                    clock (a rough figure: reliable only over a minute or more)
// Tick onsets are found on the audio clock and placed on the steady clock
// through the server's timing reports for the recording stream.
#include "PulseSession.h"
#include "ReportTime.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point origin, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - origin).count();
}

struct Anchor
{
    double frame; // of the recording
    Clock::time_point heardAt; // when it was heard at the sink
};

struct Recording
{
    int rate = 48000;
    std::vector<std::int16_t> samples;
    std::vector<Anchor> anchors;
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::string error;
};

// Records the default sink's monitor at the sink's own rate. The server's
// timing reports say which frame of the recording was heard at the sink when:
// for a monitor, what the sink has rendered but not yet played counts against
// the frame (pa_simple's latency would clip that to zero).
class Recorder
{
public:
    explicit Recorder(Recording &rec) : m_rec(rec) {}

    void run()
    {
        {
            PulseSession::Lock lock(m_pulse);
            if (!open()) {
                m_rec.error = m_pulse.error();
                m_rec.ready = true;
                return;
            }
        }
        m_rec.ready = true;
        while (!m_rec.stop) {
            {
                PulseSession::Lock lock(m_pulse);
                if (pa_operation *op = pa_stream_update_timing_info(m_pulse.stream(), &Recorder::updated, this))
                    pa_operation_unref(op);
                if (!m_pulse.good()) {
                    m_rec.error = "the recording stream failed";
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(37));
        }
    }

private:
    bool open()
    {
        if (!m_pulse.connect("probe"))
            return false;
        m_rec.rate = m_pulse.defaultSinkRate(m_rec.rate);
        pa_stream *stream = m_pulse.newStream("probe", m_rec.rate);
        if (!stream)
            return false;
        pa_stream_set_read_callback(stream, &Recorder::readable, this);
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        // Small enough that the end of the recording is not left in the server
        // (PipeWire's default is seconds), large enough not to wake it often.
        attr.fragsize = std::uint32_t(m_rec.rate / 20 * 2);
        return pa_stream_connect_record(stream, "@DEFAULT_MONITOR@", &attr, PA_STREAM_NOFLAGS) >= 0
               && m_pulse.waitForStream();
    }

    static void readable(pa_stream *stream, std::size_t, void *self)
    {
        auto &samples = static_cast<Recorder *>(self)->m_rec.samples;
        const void *data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
            const auto *frames = static_cast<const std::int16_t *>(data);
            if (frames)
                samples.insert(samples.end(), frames, frames + bytes / 2);
            else
                samples.insert(samples.end(), bytes / 2, 0); // a hole
            pa_stream_drop(stream);
        }
    }

    static void updated(pa_stream *stream, int success, void *self)
    {
        auto *r = static_cast<Recorder *>(self);
        const pa_timing_info *info = pa_stream_get_timing_info(stream);
        if (!success || !info || info->write_index_corrupt)
            return;
        const Clock::time_point heardAt = reportTime(info->timestamp);
        const double rate = r->m_rec.rate;
        const double frame = double(info->write_index / 2) + (double(info->source_usec) - double(info->sink_usec)) * rate / 1e6;
        r->m_rec.anchors.push_back({frame, heardAt});
    }

    Recording &m_rec;
    PulseSession m_pulse; // last: its main loop stops before the rest goes
};

bool hasName(Display *dpy, Window w, const char *name)
{
    const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *value = nullptr;
    if (XGetWindowProperty(dpy, w, netName, 0, 256, False, utf8, &type, &format, &count, &after, &value) != Success)
        return false;
    const bool same = value && std::string(reinterpret_cast<char *>(value), count) == name;
    if (value)
        XFree(value);
    return same;
}

Window findWindow(Display *dpy, Window root, const char *name)
{
    Window parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attrs;
        if (hasName(dpy, children[i], name) && XGetWindowAttributes(dpy, children[i], &attrs)
            && attrs.map_state == IsViewable)
            found = children[i];
        else
            found = findWindow(dpy, children[i], name);
    }
    if (children)
        XFree(children);
    return found;
}

// Opens the display and focuses the window called `name`, once it is mapped.
Display *openWindow(const char *name)
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "probe: no X display\n");
        return nullptr;
    }
    Window window = 0;
    for (int i = 0; i < 400 && !window; ++i) {
        window = findWindow(dpy, DefaultRootWindow(dpy), name);
        if (!window)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!window) {
        std::fprintf(stderr, "probe: no window called %s\n", name);
        XCloseDisplay(dpy);
        return nullptr;
    }
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    XSync(dpy, False);
    return dpy;
}

Clock::time_point pressSpace(Display *dpy)
{
    const KeyCode space = XKeysymToKeycode(dpy, XK_space);
    XTestFakeKeyEvent(dpy, space, True, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XTestFakeKeyEvent(dpy, space, False, CurrentTime);
    XSync(dpy, False);
    return Clock::now();
}

constexpr double Threshold = 0.05 * 32767;

// Milliseconds into the tick's image (16-bit mono PCM at 22050 Hz, data at
// byte 46) where it first crosses the threshold, so that crossings can be
// moved back to the tick's true start.
double crossingInImage(const char *path)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return 0;
    std::vector<unsigned char> bytes(4096);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    for (std::size_t at = 46; at + 1 < bytes.size(); at += 2) {
        const auto sample = std::int16_t(bytes[at] | (bytes[at + 1] << 8));
        if (std::abs(int(sample)) >= Threshold)
            return (at - 46) / 2 * 1000.0 / 22050;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: probe SECONDS [--window NAME] [--no-press] [--no-window] [--press-again MS]... "
                             "[--freeze PID MS FOR_MS] [--tick WAV]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const char *name = "КАДАНСО";
    bool press = true;
    bool window = true;
    struct Action
    {
        double atMs;
        pid_t freeze; // 0: press space
        double forMs;
    };
    std::vector<Action> actions;
    double crossingMs = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--window" && i + 1 < argc)
            name = argv[++i];
        else if (arg == "--no-press")
            press = false;
        else if (arg == "--no-window")
            window = press = false;
        else if (arg == "--press-again" && i + 1 < argc)
            actions.push_back({std::atof(argv[++i]), 0, 0});
        else if (arg == "--freeze" && i + 3 < argc) {
            const pid_t pid = std::atoi(argv[++i]);
            const double atMs = std::atof(argv[++i]);
            actions.push_back({atMs, pid, std::atof(argv[++i])});
        }
        else if (arg == "--tick" && i + 1 < argc)
            crossingMs = crossingInImage(argv[++i]);
    }

    Display *dpy = nullptr;
    if (window && !(dpy = openWindow(name)))
        return 1;

    Recording rec;
    std::thread recorder([&rec] { Recorder(rec).run(); });
    while (!rec.ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!rec.error.empty()) {
        std::fprintf(stderr, "probe: cannot record: %s\n", rec.error.c_str());
        recorder.join();
        return 1;
    }
    // Let the recording settle and the program finish starting up: the beat
    // is timed from when the program takes the key.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    const Clock::time_point origin = press ? pressSpace(dpy) : Clock::now();
    const auto epochMs = std::chrono::duration<double, std::milli>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    std::printf("origin %.3f\n", epochMs);
    if (press)
        std::printf("press 0\n");
    std::fflush(stdout);
    const Clock::time_point end = origin + std::chrono::milliseconds(long(seconds * 1000));
    std::sort(actions.begin(), actions.end(), [](const Action &a, const Action &b) { return a.atMs < b.atMs; });
    for (const Action &action : actions) {
        std::this_thread::sleep_until(origin + std::chrono::microseconds(long(action.atMs * 1000)));
        if (action.freeze) {
            // The whole program stops, all its threads, as under a heavy stall.
            kill(action.freeze, SIGSTOP);
            const Clock::time_point stopped = Clock::now();
            std::this_thread::sleep_until(stopped + std::chrono::microseconds(long(action.forMs * 1000)));
            kill(action.freeze, SIGCONT);
            std::printf("freeze %.3f %.3f\n", msSince(origin, stopped), msSince(stopped, Clock::now()));
        } else {
            std::printf("press %.3f\n", msSince(origin, pressSpace(dpy)));
        }
    }
    std::this_thread::sleep_until(end);
    rec.stop = true;
    recorder.join();
    if (dpy)
        XCloseDisplay(dpy);

    // Each anchor says when a frame was heard, give or take the noise and
    // the odd jump in the reported latency. Onsets are placed on the audio
    // clock, at the median offset of all anchors. The medians of the first and
    // of the last third tell how fast the steady clock runs against it.
    const double Rate = rec.rate;
    if (rec.anchors.size() < 30) {
        std::fprintf(stderr, "probe: recorded nothing\n");
        return 1;
    }
    const auto medianOffset = [&](std::size_t from, std::size_t to, double *frame) {
        std::vector<double> offsets;
        for (std::size_t i = from; i < to; ++i)
            offsets.push_back(msSince(origin, rec.anchors[i].heardAt) - rec.anchors[i].frame * 1000.0 / Rate);
        std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
        *frame = (rec.anchors[from].frame + rec.anchors[to - 1].frame) / 2.0;
        return offsets[offsets.size() / 2];
    };
    const std::size_t third = rec.anchors.size() / 3;
    double early, late, middle;
    const double earlyOffset = medianOffset(0, third, &early);
    const double lateOffset = medianOffset(rec.anchors.size() - third, rec.anchors.size(), &late);
    const double offset = medianOffset(0, rec.anchors.size(), &middle);
    const double slope = 1000.0 / Rate + (lateOffset - earlyOffset) / (late - early); // steady ms per frame
    const auto frameTime = [&](double frame) { return offset + frame * 1000.0 / Rate; };
    std::printf("clocks %.1f ppm\n", (slope * Rate / 1000.0 - 1.0) * 1e6);

    const int quietFrames = int(Rate) / 5;
    int quiet = quietFrames;
    for (std::size_t i = 0; i < rec.samples.size(); ++i) {
        if (std::abs(int(rec.samples[i])) >= Threshold) {
            if (quiet >= quietFrames)
                std::printf("onset %.3f\n", frameTime(double(i + 1)) - crossingMs);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return 0;
}
