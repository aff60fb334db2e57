#include "PulseTickPlayer.h"

#include "WaveImage.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using Clock = TickPlayer::Clock;

constexpr int ChunkFrames = 64;    // written per wake-up: 2.9 ms
constexpr int BufferFrames = 128;  // kept ahead of the server: 5.8 ms
constexpr std::size_t MaxQueued = 8;

struct Request
{
    QList<std::int16_t> samples;
    Clock::time_point due;
};

struct Click
{
    QList<std::int16_t> samples;
    std::uint64_t startFrame;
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

void reportOnce(Shared &shared, int error)
{
    if (std::exchange(shared.reported, true))
        return;
    std::fprintf(stderr, "КАДАНСО: звук недоступен (%s), тики будут беззвучны.\n", pa_strerror(error));
}

pa_simple *connect(int *error)
{
    const pa_sample_spec spec{PA_SAMPLE_S16LE, PulseTickPlayer::SampleRate, 1};
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = BufferFrames * 2;
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = ChunkFrames * 2;
    attr.fragsize = std::uint32_t(-1);
    return pa_simple_new(nullptr, "КАДАНСО", PA_STREAM_PLAYBACK, nullptr, "Тик", &spec, nullptr, &attr, error);
}

// Streams one run: silence with the requested clicks mixed in, until the run
// ends and the last click has been heard in full. Returns false on a stream error.
bool stream(pa_simple *pa, Shared &shared, int *error)
{
    std::vector<Click> clicks;
    std::uint64_t written = 0;
    // When the frame `written` will be heard; known after the first write.
    Clock::time_point writtenHeardAt{};
    bool anchored = false;
    std::int16_t chunk[ChunkFrames];

    for (;;) {
        std::vector<Request> requests;
        bool running;
        {
            std::lock_guard lock(shared.mutex);
            if (shared.quit)
                return true;
            requests.swap(shared.requests);
            running = shared.running;
        }
        for (Request &r : requests) {
            std::uint64_t start = written;
            if (anchored) {
                const auto ahead = r.due + PulseTickPlayer::Lead - writtenHeardAt;
                const auto frames = std::chrono::duration_cast<std::chrono::nanoseconds>(ahead).count()
                                    * PulseTickPlayer::SampleRate / 1'000'000'000;
                if (frames > 0)
                    start += std::uint64_t(frames);
            }
            clicks.push_back({std::move(r.samples), start});
        }
        if (!running) {
            // Nothing more may sound after a stop but what has begun already.
            std::erase_if(clicks, [&](const Click &c) { return c.startFrame >= written; });
            if (clicks.empty())
                return pa_simple_drain(pa, error) >= 0;
        }

        std::fill(std::begin(chunk), std::end(chunk), 0);
        for (const Click &c : clicks) {
            for (int i = 0; i < ChunkFrames; ++i) {
                const std::uint64_t frame = written + i;
                if (frame < c.startFrame)
                    continue;
                const std::uint64_t k = frame - c.startFrame;
                if (k >= std::uint64_t(c.samples.size()))
                    break;
                chunk[i] = std::int16_t(std::clamp(chunk[i] + c.samples[qsizetype(k)], -32768, 32767));
            }
        }
        std::erase_if(clicks, [&](const Click &c) { return c.startFrame + std::uint64_t(c.samples.size()) <= written + ChunkFrames; });

        if (pa_simple_write(pa, chunk, sizeof chunk, error) < 0)
            return false;
        written += ChunkFrames;
        const pa_usec_t latency = pa_simple_get_latency(pa, error);
        if (latency == pa_usec_t(-1))
            return false;
        writtenHeardAt = Clock::now() + std::chrono::microseconds(latency);
        anchored = true;
    }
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
        int error = 0;
        pa_simple *pa = connect(&error);
        if (!pa) {
            std::unique_lock lock(shared->mutex);
            reportOnce(*shared, error);
            shared->requests.clear();
            shared->wake.wait_for(lock, std::chrono::seconds(1), [&] { return shared->quit || !shared->running; });
            continue;
        }
        if (!stream(pa, *shared, &error)) {
            std::lock_guard lock(shared->mutex);
            reportOnce(*shared, error);
        }
        pa_simple_free(pa);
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
    // A frozen sound server can hold the thread in a call that cannot be
    // interrupted; then it is left behind, holding only the shared state.
    m_shared->wake.wait_for(lock, std::chrono::seconds(1), [&] { return m_shared->finished; });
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
