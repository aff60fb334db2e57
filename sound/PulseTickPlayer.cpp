#include "PulseTickPlayer.h"

#include "WaveImage.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using Clock = TickPlayer::Clock;
using namespace std::chrono_literals;

constexpr int Rate = PulseTickPlayer::SampleRate;
constexpr std::size_t FrameBytes = 2;
// Silence kept queued ahead of the server, so that a late wake-up of this
// thread or of the server never runs the stream dry.
constexpr auto Queued = 100ms;
// How often the server asks for more, and the latency of the device itself:
// a click is written into the queued silence at least this far ahead.
constexpr auto RequestSize = 4ms;
constexpr auto Refill = 50ms;
constexpr std::size_t MaxQueued = 8;

constexpr std::uint32_t bytesFor(std::chrono::microseconds t)
{
    return std::uint32_t(t.count() * Rate / 1'000'000) * FrameBytes;
}

struct Request
{
    QList<std::int16_t> samples;
    Clock::time_point due;
};

} // namespace

struct PulseTickPlayer::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    bool running = false;
    bool quit = false;
    bool finished = false;
    bool reported = false;
    std::vector<Request> requests;
};

namespace {

using Shared = PulseTickPlayer::Shared;

void reportOnce(Shared &shared, const char *what)
{
    std::lock_guard lock(shared.mutex);
    if (std::exchange(shared.reported, true))
        return;
    std::fprintf(stderr, "КАДАНСО: звук недоступен (%s), тики будут беззвучны.\n", what);
}

// One connection to the sound server for one run. All calls on the stream
// are made with the main loop locked.
class Connection
{
public:
    Connection() : m_loop(pa_threaded_mainloop_new()) {}
    ~Connection()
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
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Connects and opens the stream; blocks while the server answers.
    bool open()
    {
        pa_threaded_mainloop_start(m_loop);
        Locked lock(m_loop);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "КАДАНСО");
        pa_context_set_state_callback(m_context, &Connection::signal, m_loop);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return fail(pa_strerror(pa_context_errno(m_context)));
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state))
                return fail(pa_strerror(pa_context_errno(m_context)));
            pa_threaded_mainloop_wait(m_loop);
        }

        const pa_sample_spec spec{PA_SAMPLE_S16LE, Rate, 1};
        m_stream = pa_stream_new(m_context, "Тик", &spec, nullptr);
        pa_stream_set_state_callback(m_stream, &Connection::signal, m_loop);
        pa_buffer_attr attr;
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = bytesFor(Queued);
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = bytesFor(RequestSize);
        attr.fragsize = std::uint32_t(-1);
        // Early requests: the device buffers only one request's worth, the
        // rest waits in the server where it can still be overwritten.
        const auto flags = PA_STREAM_EARLY_REQUESTS;
        if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
            return fail(pa_strerror(pa_context_errno(m_context)));
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY)
                return true;
            if (!PA_STREAM_IS_GOOD(state))
                return fail(pa_strerror(pa_context_errno(m_context)));
            pa_threaded_mainloop_wait(m_loop);
        }
    }

    const char *error() const { return m_error; }

    // Keeps the queue full of silence. False once the stream has failed.
    bool refill()
    {
        Locked lock(m_loop);
        if (!good())
            return false;
        const std::size_t bytes = pa_stream_writable_size(m_stream);
        if (bytes == std::size_t(-1))
            return fail(pa_strerror(pa_context_errno(m_context)));
        if (bytes > 0) {
            const std::vector<std::int16_t> silence(bytes / FrameBytes, 0);
            if (!write(silence.data(), silence.size(), m_end))
                return false;
        }
        requestAnchor();
        return true;
    }

    // Writes a click over the queued silence so that it is heard at `at`, or
    // as soon as the device allows if that has passed.
    bool place(const QList<std::int16_t> &samples, Clock::time_point at)
    {
        Locked lock(m_loop);
        if (!good())
            return false;
        std::uint64_t frame = m_end;
        std::uint64_t playing = 0;
        if (playingFrame(&playing)) {
            const auto ahead = std::chrono::duration_cast<std::chrono::microseconds>(at - Clock::now());
            const std::uint64_t earliest = playing + bytesFor(RequestSize + 2ms) / FrameBytes;
            const std::int64_t wanted = std::int64_t(playing) + ahead.count() * Rate / 1'000'000;
            frame = std::min(m_end, std::max<std::uint64_t>(earliest, std::uint64_t(std::max<std::int64_t>(0, wanted))));
        }
        const std::uint64_t end = m_end;
        if (!write(samples.constData(), std::size_t(samples.size()), frame))
            return false;
        m_end = std::max(end, m_end); // the silence after the click is queued already
        return true;
    }

    // Lets what is queued play out.
    void drain()
    {
        Locked lock(m_loop);
        if (!good())
            return;
        pa_operation *op = pa_stream_drain(m_stream, &Connection::drained, m_loop);
        while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING && good())
            pa_threaded_mainloop_wait(m_loop);
        if (op)
            pa_operation_unref(op);
    }

private:
    struct Locked
    {
        explicit Locked(pa_threaded_mainloop *loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
        ~Locked() { pa_threaded_mainloop_unlock(loop); }
        pa_threaded_mainloop *loop;
    };

    static void signal(pa_context *, void *loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0); }
    static void signal(pa_stream *, void *loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0); }
    // The server's report has come: note which frame was heard at that moment.
    static void updated(pa_stream *stream, int success, void *self)
    {
        auto *connection = static_cast<Connection *>(self);
        pa_usec_t heard = 0;
        if (success && pa_stream_get_time(stream, &heard) == 0) {
            connection->m_anchorFrame = heard * Rate / 1'000'000;
            connection->m_anchorAt = Clock::now();
        }
        pa_threaded_mainloop_signal(connection->m_loop, 0);
    }
    static void drained(pa_stream *, int, void *loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0); }

    // The frame heard right now, from a recent report of the server: the
    // audio clock and the steady clock are matched anew many times a second,
    // so they cannot drift apart, and a tick need not wait for the server.
    bool playingFrame(std::uint64_t *frame)
    {
        if (Clock::now() - m_anchorAt > 3 * Refill) {
            pa_operation *op = pa_stream_update_timing_info(m_stream, &Connection::updated, this);
            while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING && good())
                pa_threaded_mainloop_wait(m_loop);
            if (op)
                pa_operation_unref(op);
            if (Clock::now() - m_anchorAt > 3 * Refill)
                return false;
        }
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_anchorAt);
        *frame = m_anchorFrame + std::uint64_t(since.count()) * Rate / 1'000'000;
        return true;
    }

    // Asks for a report without waiting for it.
    void requestAnchor()
    {
        if (pa_operation *op = pa_stream_update_timing_info(m_stream, &Connection::updated, this))
            pa_operation_unref(op);
    }

    bool good() const
    {
        return PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) && PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream));
    }

    bool fail(const char *error)
    {
        m_error = error;
        return false;
    }

    // Writes frames at an absolute frame position; the queue ends after them.
    bool write(const std::int16_t *frames, std::size_t count, std::uint64_t at)
    {
        if (pa_stream_write(m_stream, frames, count * FrameBytes, nullptr, std::int64_t(at * FrameBytes),
                            PA_SEEK_ABSOLUTE) < 0)
            return fail(pa_strerror(pa_context_errno(m_context)));
        m_end = at + count;
        return true;
    }

    pa_threaded_mainloop *m_loop;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    std::uint64_t m_end = 0; // frames queued so far
    std::uint64_t m_anchorFrame = 0; // heard at m_anchorAt
    Clock::time_point m_anchorAt;
    const char *m_error = "";
};

// Streams one run: silence with the requested clicks, until the run ends.
// False if the stream failed first.
bool stream(Connection &pa, Shared &shared)
{
    for (;;) {
        std::vector<Request> requests;
        {
            std::unique_lock lock(shared.mutex);
            shared.wake.wait_for(lock, Refill, [&] { return shared.quit || !shared.running || !shared.requests.empty(); });
            if (shared.quit || !shared.running)
                break;
            requests.swap(shared.requests);
        }
        if (!pa.refill())
            break;
        for (const Request &r : requests) {
            if (!pa.place(r.samples, r.due + PulseTickPlayer::Lead))
                break;
        }
    }
    if (*pa.error())
        return false;
    pa.drain();
    return true;
}

void serve(std::shared_ptr<Shared> shared)
{
    for (;;) {
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->quit || shared->running; });
            if (shared->quit)
                break;
        }
        // Connected afresh for each run, so a sound server that has come back
        // since is found, and none is kept busy between runs.
        Connection pa;
        if (pa.open() && stream(pa, *shared))
            continue;
        // No server, or it went away: silent ticks, and another try in a while.
        reportOnce(*shared, pa.error());
        std::unique_lock lock(shared->mutex);
        shared->requests.clear();
        shared->wake.wait_for(lock, 1s, [&] { return shared->quit || !shared->running; });
    }
    std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->wake.notify_all();
}

} // namespace

PulseTickPlayer::PulseTickPlayer()
    : m_shared(std::make_shared<Shared>())
{
    std::thread(serve, m_shared).detach();
}

PulseTickPlayer::~PulseTickPlayer()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->quit = true;
    m_shared->wake.notify_all();
    // A frozen sound server can hold the thread in its handshake; then it is
    // left behind, holding only the shared state.
    m_shared->wake.wait_for(lock, 1s, [&] { return m_shared->finished; });
}

void PulseTickPlayer::setRunning(bool running)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->running = running;
    if (!running)
        m_shared->requests.clear();
    m_shared->wake.notify_all();
}

void PulseTickPlayer::play(const QByteArray &image, Clock::time_point due)
{
    WaveImage wave = WaveImage::parse(image);
    if (!wave.isMono16(SampleRate))
        return;
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->running || m_shared->requests.size() >= MaxQueued)
        return;
    m_shared->requests.push_back({std::move(wave.samples), due});
    m_shared->wake.notify_all();
}
