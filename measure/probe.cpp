// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Records what the program plays while pressing its keys, as a user would.
//
//   probe SECONDS [--window NAME] [--no-press] [--no-window] [--press-again MS]...
//         [--freeze PID MS FOR_MS] [--tick WAV] [--pipewire] [--reference]
//
// Waits for a window called NAME to be mapped, focuses it, presses space and
// records the default sink's monitor for SECONDS; presses again, or freezes
// process PID (SIGSTOP) for FOR_MS, MS after the first press. With
// --no-window it only records (no X display needed, as under Wayland). Prints one line per event,
// times in milliseconds from the release of the first press (the button acts
// on release):
//   press MS         a press of space
//   freeze MS FOR    the program was frozen from MS for FOR ms
//   onset MS         the start of a tick: its click's first sample
//   attack MS        where the click first reaches a fifth of its peak: when
//                    a listener hears the tick (the click is nearly silent
//                    for its first 5 ms)
//   origin MS        the time of reference on the wall clock, in ms since 1970
//   steady MS        the same on the monotonic clock (the program's steady
//                    clock), which no setting of the wall clock moves
//   clocks PPM       how much faster the probe's clock runs than the audio
//                    clock (a rough figure: reliable only over a minute or more)
//   graph DELAY      (PipeWire) the capture delay the graph reports, in ms
//   reference DUE LATE  (--reference) a pulse of its own, due at DUE by the
//                    graph's account, heard LATE ms after that
//   stall AT FOR     the machine stalled: a wake-up of the probe's own, due
//                    at AT, came FOR ms late (printed last)
//
// When a tick was heard is measured with nothing of the program's own code.
// The probe also notes when the machine stalls, as the lateness of a thread
// of its own that sleeps 5 ms at a time: a check that fails can then tell a
// stall of the machine from a fault of the program.
// On PipeWire (--pipewire) a native capture stream reads, for every buffer,
// the graph's own time of the cycle that produced it on the monotonic clock:
// each frame is placed exactly where the graph says the sink played it.
// Otherwise the pulse server's timing reports for the recording stream are
// read on the wall clock, as they are stamped, and the presses are timed on
// that clock too.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>
#include <spa/param/audio/format-utils.h>

#include "Beat.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>
#include <time.h>

namespace {

using Steady = std::chrono::steady_clock;

// Nanoseconds on one of the system's clocks.
std::int64_t nsOn(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Anchor
{
    double frame; // of the recording
    std::int64_t heardNs; // when it was heard at the sink, on the recorder's clock
};

struct Recording
{
    clockid_t clock = CLOCK_MONOTONIC; // of the anchors
    int rate = 48000;
    std::vector<std::int16_t> samples;
    std::vector<Anchor> anchors;
    bool exact = false; // an anchor per buffer, no fit needed
    double graphDelayMs = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::string error;
};

// Records the default sink's monitor through the pulse protocol, at the
// sink's own rate. The server's timing reports say which frame of the
// recording was heard at the sink when: for a monitor, what the sink has
// rendered but not yet played counts against the frame (pa_simple's latency
// would clip that to zero).
class PulseRecorder
{
public:
    explicit PulseRecorder(Recording &rec) : m_rec(rec), m_loop(pa_threaded_mainloop_new())
    {
        m_rec.clock = CLOCK_REALTIME; // the reports' own clock
        pa_threaded_mainloop_start(m_loop);
    }

    ~PulseRecorder()
    {
        pa_threaded_mainloop_stop(m_loop);
        if (m_stream)
            pa_stream_unref(m_stream);
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_threaded_mainloop_free(m_loop);
    }

    void run()
    {
        pa_threaded_mainloop_lock(m_loop);
        const bool opened = open();
        pa_threaded_mainloop_unlock(m_loop);
        if (!opened)
            m_rec.error = pa_strerror(m_context ? pa_context_errno(m_context) : PA_ERR_INTERNAL);
        m_rec.ready = true;
        while (opened && !m_rec.stop) {
            pa_threaded_mainloop_lock(m_loop);
            if (pa_operation *op = pa_stream_update_timing_info(m_stream, &PulseRecorder::updated, this))
                pa_operation_unref(op);
            const bool good = PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream));
            pa_threaded_mainloop_unlock(m_loop);
            if (!good) {
                m_rec.error = "the recording stream failed";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(37));
        }
    }

private:
    static void signal(pa_context *, void *loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0); }
    static void signalStream(pa_stream *, void *loop) { signal(nullptr, loop); }

    static void sinkInfo(pa_context *, const pa_sink_info *info, int eol, void *self)
    {
        auto *r = static_cast<PulseRecorder *>(self);
        if (!eol && info && info->sample_spec.rate > 0)
            r->m_rec.rate = int(info->sample_spec.rate);
        pa_threaded_mainloop_signal(r->m_loop, 0);
    }

    template<typename Done>
    bool waitFor(Done done)
    {
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
                return false;
            pa_threaded_mainloop_wait(m_loop);
        }
        return true;
    }

    bool open()
    {
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "probe");
        pa_context_set_state_callback(m_context, signal, m_loop);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0
            || !waitFor([&] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; }))
            return false;
        pa_operation *op = pa_context_get_sink_info_by_name(m_context, "@DEFAULT_SINK@", sinkInfo, this);
        if (!op || !waitFor([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }))
            return false;
        pa_operation_unref(op);
        const pa_sample_spec spec{PA_SAMPLE_S16LE, std::uint32_t(m_rec.rate), 1};
        m_stream = pa_stream_new(m_context, "probe", &spec, nullptr);
        if (!m_stream)
            return false;
        pa_stream_set_state_callback(m_stream, signalStream, m_loop);
        pa_stream_set_read_callback(m_stream, &PulseRecorder::readable, this);
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        // Small enough that the end of the recording is not left in the server
        // (PipeWire's default is seconds), large enough not to wake it often.
        attr.fragsize = std::uint32_t(m_rec.rate / 20 * 2);
        return pa_stream_connect_record(m_stream, "@DEFAULT_MONITOR@", &attr, PA_STREAM_NOFLAGS) >= 0
               && waitFor([&] {
                      const pa_stream_state_t state = pa_stream_get_state(m_stream);
                      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                  })
               && pa_stream_get_state(m_stream) == PA_STREAM_READY;
    }

    static void readable(pa_stream *stream, std::size_t, void *self)
    {
        auto &samples = static_cast<PulseRecorder *>(self)->m_rec.samples;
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
        auto *r = static_cast<PulseRecorder *>(self);
        const pa_timing_info *info = pa_stream_get_timing_info(stream);
        if (!success || !info || info->write_index_corrupt)
            return;
        const std::int64_t stampNs = std::int64_t(info->timestamp.tv_sec) * 1'000'000'000 + info->timestamp.tv_usec * 1000;
        const double rate = r->m_rec.rate;
        const double frame = double(info->write_index / 2) + (double(info->source_usec) - double(info->sink_usec)) * rate / 1e6;
        r->m_rec.anchors.push_back({frame, stampNs});
    }

    Recording &m_rec;
    pa_threaded_mainloop *m_loop;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
};

// A mono 16-bit PipeWire stream on a thread loop of its own, processed on
// the graph's thread in the graph's own cycle.
class PipeWireStream
{
public:
    explicit PipeWireStream(const char *name)
    {
        pw_init(nullptr, nullptr);
        m_loop = pw_thread_loop_new(name, nullptr);
    }

    ~PipeWireStream()
    {
        pw_thread_loop_stop(m_loop);
        if (m_stream)
            pw_stream_destroy(m_stream);
        pw_thread_loop_destroy(m_loop);
    }

    pw_stream *get() const { return m_stream; }

    // Connects to the default sink (OUTPUT) or its monitor (INPUT) and starts
    // the loop; `process` is called with `data` once a cycle.
    bool connect(pw_direction direction, int rate, void (*process)(void *), void *data)
    {
        m_events.version = PW_VERSION_STREAM_EVENTS;
        m_events.process = process;
        pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_ROLE, "Production", nullptr);
        pw_properties_set(props, PW_KEY_MEDIA_CATEGORY, direction == PW_DIRECTION_INPUT ? "Capture" : "Playback");
        if (direction == PW_DIRECTION_INPUT)
            pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
        pw_thread_loop_lock(m_loop);
        m_stream = pw_stream_new_simple(pw_thread_loop_get_loop(m_loop), "probe", props, &m_events, data);
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_S16;
        info.channels = 1;
        info.rate = std::uint32_t(rate);
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod *params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        const auto flags =
            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
        const bool connected = m_stream && pw_stream_connect(m_stream, direction, PW_ID_ANY, flags, params, 1) >= 0;
        pw_thread_loop_unlock(m_loop);
        return connected && pw_thread_loop_start(m_loop) >= 0;
    }

    // Stops the graph's calls.
    void stop() { pw_thread_loop_stop(m_loop); }

private:
    pw_thread_loop *m_loop;
    pw_stream *m_stream = nullptr;
    pw_stream_events m_events{};
};

// Records the default sink's monitor as a native PipeWire capture stream,
// processed in the graph's own cycle. Each buffer comes with the graph's
// time of the cycle in which the sink played it (a null sink plays a
// cycle's quantum from the cycle's start), less the capture delay the graph
// reports, on the monotonic clock.
class PipeWireRecorder
{
public:
    explicit PipeWireRecorder(Recording &rec) : m_rec(rec), m_stream("probe")
    {
        m_rec.clock = CLOCK_MONOTONIC;
        m_rec.exact = true;
    }

    void run()
    {
        m_rec.samples.reserve(std::size_t(m_rec.rate) * 600);
        m_rec.anchors.reserve(1 << 20);
        if (!m_stream.connect(PW_DIRECTION_INPUT, m_rec.rate, &PipeWireRecorder::process, this)) {
            m_rec.error = "cannot open a PipeWire capture stream";
            m_rec.ready = true;
            return;
        }
        // Ready once the first buffer has come.
        for (int i = 0; i < 400 && !m_started; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!m_started)
            m_rec.error = "the PipeWire capture stream never started";
        m_rec.ready = true;
        while (!m_rec.stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_stream.stop();
    }

private:
    static void process(void *self)
    {
        auto *r = static_cast<PipeWireRecorder *>(self);
        pw_buffer *b = pw_stream_dequeue_buffer(r->m_stream.get());
        if (!b)
            return;
        pw_time time{};
        pw_stream_get_time_n(r->m_stream.get(), &time, sizeof time);
        const spa_data &data = b->buffer->datas[0];
        if (data.data && data.chunk && time.rate.denom > 0) {
            const auto *frames = reinterpret_cast<const std::int16_t *>(static_cast<const char *>(data.data) + data.chunk->offset);
            const std::size_t count = data.chunk->size / sizeof(std::int16_t);
            const double delayNs = double(time.delay) * 1e9 * time.rate.num / time.rate.denom;
            r->m_rec.graphDelayMs = delayNs / 1e6;
            r->m_rec.anchors.push_back({double(r->m_rec.samples.size()), time.now - std::int64_t(std::llround(delayNs))});
            r->m_rec.samples.insert(r->m_rec.samples.end(), frames, frames + count);
            r->m_started = true;
        }
        pw_stream_queue_buffer(r->m_stream.get(), b);
    }

    Recording &m_rec;
    std::atomic<bool> m_started{false};
    PipeWireStream m_stream; // last: the graph stops calling before the rest goes
};

// Plays a short pulse every half second through a native PipeWire playback
// stream, each written where the graph's own account of a playback stream's
// delay (pw_time: the cycle's time, the delay to the device, what is queued
// and buffered) says it is heard at its time: a reference for the recorder.
class PipeWireReference
{
public:
    explicit PipeWireReference(int rate) : m_rate(rate), m_stream("reference") {}

    // Pulses at `firstNs` on the monotonic clock and every 500 ms after.
    bool start(std::int64_t firstNs)
    {
        m_nextNs = firstNs;
        return m_stream.connect(PW_DIRECTION_OUTPUT, m_rate, &PipeWireReference::process, this);
    }

    // When each pulse is heard by the graph's account, once stopped.
    const std::vector<std::int64_t> &stop()
    {
        m_stream.stop();
        return m_sent;
    }

private:
    static constexpr int PulseFrames = 48;

    static void process(void *self)
    {
        auto *r = static_cast<PipeWireReference *>(self);
        pw_buffer *b = pw_stream_dequeue_buffer(r->m_stream.get());
        if (!b)
            return;
        pw_time time{};
        pw_stream_get_time_n(r->m_stream.get(), &time, sizeof time);
        spa_data &data = b->buffer->datas[0];
        auto *frames = static_cast<std::int16_t *>(data.data);
        std::uint32_t count = data.maxsize / sizeof(std::int16_t);
        if (b->requested)
            count = std::min<std::uint32_t>(count, std::uint32_t(b->requested));
        if (frames && time.rate.denom > 0) {
            const double delayNs = double(time.delay) * 1e9 * time.rate.num / time.rate.denom;
            const double firstNs = double(time.now) + delayNs + double(time.buffered + time.queued) * 1e9 / r->m_rate;
            std::fill(frames, frames + count, 0);
            for (std::uint32_t j = 0; j < count; ++j) {
                const double heardNs = firstNs + double(j) * 1e9 / r->m_rate;
                if (r->m_left == 0 && heardNs >= double(r->m_nextNs)) {
                    r->m_sent.push_back(std::int64_t(std::llround(heardNs)));
                    r->m_nextNs += 500'000'000;
                    r->m_left = PulseFrames;
                }
                if (r->m_left > 0) {
                    frames[j] = 16000;
                    --r->m_left;
                }
            }
            data.chunk->offset = 0;
            data.chunk->stride = sizeof(std::int16_t);
            data.chunk->size = count * sizeof(std::int16_t);
            b->size = count;
        }
        pw_stream_queue_buffer(r->m_stream.get(), b);
    }

    int m_rate;
    std::int64_t m_nextNs = 0;
    int m_left = 0;
    std::vector<std::int64_t> m_sent;
    PipeWireStream m_stream; // last: the graph stops calling before the rest goes
};

// Notes when the machine stalls, as the lateness of its own wake-ups.
class StallWatch
{
public:
    StallWatch() : m_thread([this] { watch(); }) {}
    ~StallWatch()
    {
        if (m_thread.joinable())
            stop();
    }

    // The stalls so far, each as when the wake-up was due and how late it
    // came, on the monotonic clock.
    std::vector<std::pair<std::int64_t, std::int64_t>> stop()
    {
        m_stop = true;
        m_thread.join();
        return m_stalls;
    }

private:
    // Short enough to see a stall soon, long enough to cost nothing.
    static constexpr std::int64_t NapNs = 5'000'000;
    // A wake-up this late is a stall, not the scheduler's ordinary lateness
    // of a few ms on a busy machine; this one is at times 50-160 ms late.
    static constexpr std::int64_t StallNs = 20'000'000;

    void watch()
    {
        while (!m_stop) {
            const std::int64_t due = nsOn(CLOCK_MONOTONIC) + NapNs;
            const timespec nap{0, NapNs};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, nullptr);
            if (const std::int64_t late = nsOn(CLOCK_MONOTONIC) - due; late > StallNs)
                m_stalls.emplace_back(due, late);
        }
    }

    std::atomic<bool> m_stop{false};
    std::vector<std::pair<std::int64_t, std::int64_t>> m_stalls;
    std::thread m_thread; // last: it starts watching once the rest is made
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

// Windows come and go while the tree is walked (Wine maps a program's window
// and may make it again at once): a request about one that is gone fails,
// and the search goes on.
int xErrors = 0;
int countXError(Display *, XErrorEvent *)
{
    ++xErrors;
    return 0;
}

// Opens the display and focuses the window called `name`, once it is mapped.
Display *openWindow(const char *name)
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "probe: no X display\n");
        return nullptr;
    }
    XSetErrorHandler(countXError);
    Window window = 0;
    for (int i = 0; i < 400 && !window; ++i) {
        xErrors = 0;
        window = findWindow(dpy, DefaultRootWindow(dpy), name);
        if (window) {
            XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
            XSync(dpy, False);
        }
        if (xErrors)
            window = 0;
        if (!window)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!window) {
        std::fprintf(stderr, "probe: no window called %s\n", name);
        XCloseDisplay(dpy);
        return nullptr;
    }
    return dpy;
}

// Presses and releases space; returns when the release was sent, on `clock`.
std::int64_t pressSpace(Display *dpy, clockid_t clock)
{
    const KeyCode space = XKeysymToKeycode(dpy, XK_space);
    XTestFakeKeyEvent(dpy, space, True, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XTestFakeKeyEvent(dpy, space, False, CurrentTime);
    XSync(dpy, False);
    return nsOn(clock);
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

// The sample where a click that crosses the threshold at `crossing` is heard:
// where its envelope (the samples' size) first reaches a fifth of the
// click's peak, the attack a listener hears as the tick.
std::size_t attackAt(const std::vector<std::int16_t> &samples, std::size_t crossing, double rate)
{
    const auto from = crossing - std::min(crossing, std::size_t(rate * 0.010));
    const auto to = std::min(samples.size(), crossing + std::size_t(rate * 0.030));
    int peak = 0;
    for (std::size_t i = crossing; i < to; ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    for (std::size_t i = from; i < to; ++i)
        if (5 * std::abs(int(samples[i])) >= peak)
            return i;
    return crossing;
}

// What a press of space or a freeze does, MS after the first press.
struct Action
{
    double atMs;
    pid_t freeze; // 0: press space
    double forMs;
};

struct Options
{
    double seconds = 0;
    const char *name = "КАДАНСО";
    bool press = true;
    bool window = true;
    std::vector<Action> actions; // in the order they come
    double crossingMs = 0; // into the tick's image
    bool pipeWire = false;
    bool reference = false;
};

std::optional<Options> parse(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: probe SECONDS [--window NAME] [--no-press] [--no-window] [--press-again MS]... "
                             "[--freeze PID MS FOR_MS] [--tick WAV] [--pipewire]\n");
        return std::nullopt;
    }
    Options o;
    o.seconds = std::atof(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--window" && i + 1 < argc)
            o.name = argv[++i];
        else if (arg == "--no-press")
            o.press = false;
        else if (arg == "--no-window")
            o.window = o.press = false;
        else if (arg == "--press-again" && i + 1 < argc)
            o.actions.push_back({std::atof(argv[++i]), 0, 0});
        else if (arg == "--freeze" && i + 3 < argc) {
            const pid_t pid = std::atoi(argv[++i]);
            const double atMs = std::atof(argv[++i]);
            o.actions.push_back({atMs, pid, std::atof(argv[++i])});
        }
        else if (arg == "--pipewire")
            o.pipeWire = true;
        else if (arg == "--reference") {
            o.reference = true;
            o.window = o.press = false;
        }
        else if (arg == "--tick" && i + 1 < argc)
            o.crossingMs = crossingInImage(argv[++i]);
    }
    return o;
}

// Records on a thread of its own, through PipeWire or the pulse protocol.
class Recorder
{
public:
    explicit Recorder(bool pipeWire)
        : m_thread([this, pipeWire] {
              if (pipeWire)
                  PipeWireRecorder(m_rec).run();
              else
                  PulseRecorder(m_rec).run();
          })
    {
    }

    ~Recorder()
    {
        if (m_thread.joinable())
            stop();
    }

    // Whether it records, once it has begun to or failed.
    bool started()
    {
        while (!m_rec.ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (m_rec.error.empty())
            return true;
        stop();
        std::fprintf(stderr, "probe: cannot record: %s\n", m_rec.error.c_str());
        return false;
    }

    // Its clock and rate, while it records.
    const Recording &recording() const { return m_rec; }

    const Recording &stop()
    {
        m_rec.stop = true;
        m_thread.join();
        return m_rec;
    }

private:
    Recording m_rec;
    std::thread m_thread; // last: it records once the rest is made
};

// The 0 of every time printed: the release of the first press, or where the
// recording's timeline begins.
struct Origin
{
    std::int64_t ns; // on the recorder's clock
    Steady::time_point steady;
    std::int64_t monotonicNs;

    double msAfter(std::int64_t clockNs) const { return double(clockNs - ns) / 1e6; }
};

// Presses space if asked, and prints the origin on the wall clock and the
// monotonic clock.
Origin begin(Display *dpy, clockid_t clock, bool press)
{
    const std::int64_t originNs = press ? pressSpace(dpy, clock) : nsOn(clock);
    const Origin origin{originNs, Steady::now(), nsOn(CLOCK_MONOTONIC) - (nsOn(clock) - originNs)};
    const auto epochMs = std::chrono::duration<double, std::milli>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    std::printf("origin %.3f\n", epochMs);
    std::printf("steady %.3f\n", double(origin.monotonicNs) / 1e6);
    if (press)
        std::printf("press 0\n");
    std::fflush(stdout);
    return origin;
}

// Presses again and freezes the program, each at its time, printing each
// when done.
void act(std::vector<Action> actions, Display *dpy, clockid_t clock, const Origin &origin)
{
    std::sort(actions.begin(), actions.end(), [](const Action &a, const Action &b) { return a.atMs < b.atMs; });
    for (const Action &action : actions) {
        std::this_thread::sleep_until(origin.steady + std::chrono::microseconds(long(action.atMs * 1000)));
        if (action.freeze) {
            // The whole program stops, all its threads, as under a heavy stall.
            kill(action.freeze, SIGSTOP);
            const std::int64_t stopped = nsOn(clock);
            std::this_thread::sleep_for(std::chrono::microseconds(long(action.forMs * 1000)));
            kill(action.freeze, SIGCONT);
            std::printf("freeze %.3f %.3f\n", origin.msAfter(stopped), double(nsOn(clock) - stopped) / 1e6);
        } else {
            std::printf("press %.3f\n", origin.msAfter(pressSpace(dpy, clock)));
        }
        std::fflush(stdout);
    }
}

// When each frame of the recording was heard, in ms after the origin.
std::function<double(double)> frameTimes(const Recording &rec, const Origin &origin)
{
    const double rate = rec.rate;
    if (rec.exact) {
        // The anchor of the buffer that holds the frame.
        return [&rec, &origin, rate](double frame) {
            auto after = std::upper_bound(rec.anchors.begin(), rec.anchors.end(), frame,
                                          [](double f, const Anchor &a) { return f < a.frame; });
            const Anchor &anchor = after == rec.anchors.begin() ? *after : *(after - 1);
            return origin.msAfter(anchor.heardNs) + (frame - anchor.frame) * 1000.0 / rate;
        };
    }
    // Each anchor says when a frame was heard, give or take the noise and the
    // odd jump in the reported latency. Onsets are placed on the audio clock,
    // at the median offset of all anchors.
    std::vector<double> offsets;
    for (const Anchor &anchor : rec.anchors)
        offsets.push_back(origin.msAfter(anchor.heardNs) - anchor.frame * 1000.0 / rate);
    const double offset = beat::median(std::move(offsets));
    return [offset, rate](double frame) { return offset + frame * 1000.0 / rate; };
}

// How much faster the probe's clock runs than the audio clock, by the first
// and the last anchors.
double clocksPpm(const Recording &rec)
{
    const Anchor &first = rec.anchors[rec.anchors.size() / 10];
    const Anchor &last = rec.anchors.back();
    const double audioMs = (last.frame - first.frame) * 1000.0 / rec.rate;
    return (double(last.heardNs - first.heardNs) / 1e6 / audioMs - 1.0) * 1e6;
}

struct Ticks
{
    std::vector<double> onsets; // where the sound first crosses the threshold
    std::vector<double> attacks; // where it first reaches a fifth of the click's peak
};

// The clicks in the recording, each after a fifth of a second of quiet.
Ticks ticksIn(const Recording &rec, const std::function<double(double)> &frameTime)
{
    Ticks ticks;
    const double rate = rec.rate;
    const int quietFrames = int(rate) / 5;
    // A capture stream's first cycles may be timed a quantum or so off while
    // the graph takes it in (seen under load): what starts then is not told.
    const std::size_t settled = std::size_t(rate) / 5;
    int quiet = quietFrames;
    for (std::size_t i = 0; i < rec.samples.size(); ++i) {
        if (std::abs(int(rec.samples[i])) >= Threshold) {
            if (quiet >= quietFrames && i >= settled) {
                ticks.onsets.push_back(frameTime(double(i)));
                ticks.attacks.push_back(frameTime(double(attackAt(rec.samples, i, rate))));
            }
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return ticks;
}

// Each reference pulse the recording heard, against when the graph said it
// would be: the pulses start at full scale, so each is heard where it crosses.
void printReferences(const std::vector<std::int64_t> &sent, const std::vector<double> &onsets, const Origin &origin)
{
    for (const std::int64_t heardNs : sent) {
        const double due = origin.msAfter(heardNs);
        for (const double onset : onsets)
            if (std::abs(onset - due) < 100)
                std::printf("reference %.3f %.3f\n", due, onset - due);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::optional<Options> options = parse(argc, argv);
    if (!options)
        return 2;
    Display *dpy = nullptr;
    if (options->window && !(dpy = openWindow(options->name)))
        return 1;

    StallWatch stalls;
    Recorder recorder(options->pipeWire);
    if (!recorder.started())
        return 1;
    const clockid_t clock = recorder.recording().clock;
    // Let the recording settle and the program finish starting up: the beat
    // is timed from when the program takes the key.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    const Origin origin = begin(dpy, clock, options->press);
    std::optional<PipeWireReference> pulses;
    if (options->reference && options->pipeWire
        && !pulses.emplace(recorder.recording().rate).start(origin.ns + 500'000'000)) {
        std::fprintf(stderr, "probe: cannot play the reference pulses\n");
        return 1;
    }
    act(options->actions, dpy, clock, origin);
    std::this_thread::sleep_until(origin.steady + std::chrono::milliseconds(long(options->seconds * 1000)));
    const std::vector<std::int64_t> sent = pulses ? pulses->stop() : std::vector<std::int64_t>{};
    const Recording &rec = recorder.stop();
    if (dpy)
        XCloseDisplay(dpy);
    const auto stalled = stalls.stop();

    if (rec.anchors.size() < 30) {
        std::fprintf(stderr, "probe: recorded nothing\n");
        return 1;
    }
    const std::function<double(double)> frameTime = frameTimes(rec, origin);
    if (rec.exact)
        std::printf("graph %.3f\n", rec.graphDelayMs);
    std::printf("clocks %.1f ppm\n", clocksPpm(rec));
    const Ticks ticks = ticksIn(rec, frameTime);
    if (options->reference)
        printReferences(sent, ticks.onsets, origin);
    else
        for (std::size_t i = 0; i < ticks.onsets.size(); ++i)
            std::printf("onset %.3f\nattack %.3f\n", ticks.onsets[i] - options->crossingMs, ticks.attacks[i]);
    for (const auto &[due, late] : stalled)
        std::printf("stall %.3f %.3f\n", double(due - origin.monotonicNs) / 1e6, double(late) / 1e6);
    return 0;
}
