// Records what the program plays while pressing its keys, as a user would.
//
//   probe SECONDS [--window NAME] [--no-press] [--press-again MS]
//
// Waits for a window called NAME to be mapped, focuses it, presses space and
// records the default sink's monitor for SECONDS. Prints one line per event,
// times in milliseconds from the release of the first press (the button acts
// on release) on the steady clock:
//   press MS         a press of space
//   onset MS         the start of a tick
//   origin MS        the time of reference on the wall clock, in ms since 1970
//   clocks PPM       how much faster the steady clock runs than the audio
//                    clock (a rough figure: reliable only over a minute or more)
// Tick onsets are found on the audio clock and placed on the steady clock
// through the recording stream's reported latency.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rate = 44100;
constexpr int ChunkFrames = 441; // 10 ms

double msSince(Clock::time_point origin, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - origin).count();
}

struct Anchor
{
    std::uint64_t frame; // frames read so far
    Clock::time_point capturedAt; // when the last of them was captured
};

struct Recording
{
    std::vector<std::int16_t> samples;
    std::vector<Anchor> anchors;
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::string error;
};

void record(Recording &rec)
{
    const pa_sample_spec spec{PA_SAMPLE_S16LE, Rate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(-1); // the sink's own pace: asking for less makes it wake too often
    int error = 0;
    pa_simple *pa = pa_simple_new(nullptr, "probe", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "probe", &spec,
                                  nullptr, &attr, &error);
    if (!pa) {
        rec.error = pa_strerror(error);
        rec.ready = true;
        return;
    }
    rec.ready = true;
    std::int16_t chunk[ChunkFrames];
    std::uint64_t frames = 0;
    while (!rec.stop) {
        if (pa_simple_read(pa, chunk, sizeof chunk, &error) < 0) {
            rec.error = pa_strerror(error);
            break;
        }
        const Clock::time_point now = Clock::now();
        const pa_usec_t latency = pa_simple_get_latency(pa, &error);
        frames += ChunkFrames;
        std::lock_guard lock(rec.mutex);
        rec.samples.insert(rec.samples.end(), chunk, chunk + ChunkFrames);
        if (latency != pa_usec_t(-1))
            rec.anchors.push_back({frames, now - std::chrono::microseconds(latency)});
    }
    pa_simple_free(pa);
}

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
        std::fprintf(stderr, "usage: probe SECONDS [--window NAME] [--no-press] [--press-again MS] [--tick WAV]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const char *name = "КАДАНСО";
    bool press = true;
    double pressAgainMs = -1;
    double crossingMs = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--window" && i + 1 < argc)
            name = argv[++i];
        else if (arg == "--no-press")
            press = false;
        else if (arg == "--press-again" && i + 1 < argc)
            pressAgainMs = std::atof(argv[++i]);
        else if (arg == "--tick" && i + 1 < argc)
            crossingMs = crossingInImage(argv[++i]);
    }

    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "probe: no X display\n");
        return 1;
    }
    Window window = 0;
    for (int i = 0; i < 400 && !window; ++i) {
        window = findWindow(dpy, DefaultRootWindow(dpy), name);
        if (!window)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!window) {
        std::fprintf(stderr, "probe: no window called %s\n", name);
        return 1;
    }
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    XSync(dpy, False);

    Recording rec;
    std::thread recorder(record, std::ref(rec));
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
    if (pressAgainMs >= 0) {
        std::this_thread::sleep_until(origin + std::chrono::milliseconds(long(pressAgainMs)));
        std::printf("press %.3f\n", msSince(origin, pressSpace(dpy)));
    }
    std::this_thread::sleep_until(end);
    rec.stop = true;
    recorder.join();
    XCloseDisplay(dpy);

    // Each anchor says when a frame was captured, give or take the noise and
    // the odd jump in the reported latency. Onsets are placed on the audio
    // clock, at the median offset of all anchors. The medians of the first and
    // of the last third tell how fast the steady clock runs against it.
    if (rec.anchors.size() < 30) {
        std::fprintf(stderr, "probe: recorded nothing\n");
        return 1;
    }
    const auto medianOffset = [&](std::size_t from, std::size_t to, double *frame) {
        std::vector<double> offsets;
        for (std::size_t i = from; i < to; ++i)
            offsets.push_back(msSince(origin, rec.anchors[i].capturedAt) - rec.anchors[i].frame * 1000.0 / Rate);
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

    const int quietFrames = Rate / 5;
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
