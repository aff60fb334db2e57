// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PulseTickPlayer.h"

#include "AudioClock.h"
#include "PulseSession.h"
#include "ReportTime.h"
#include "Resample.h"
#include "RunSchedule.h"
#include "StreamQueue.h"
#include "WaveImage.h"

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace {

using Clock = TickPlayer::Clock;
using namespace std::chrono_literals;

constexpr std::size_t FrameBytes = 2;
constexpr int FallbackRate = 48000;

// Silence kept queued ahead of what the server has taken: more than a freeze
// of the whole program plus this machine's late wake-ups, so the stream never
// runs dry. Ticks are written further ahead as soon as they are announced.
constexpr auto Ahead = 800ms;
// The server's buffer and how much it asks for at a time: ordinary sizes,
// no early requests. Both servers give the device what is left over, here
// 50 ms (PipeWire rounds it to a quantum): long enough that the server wakes
// rarely (20 ms cost it two to three times the CPU, measured), short enough
// that a stop can still take back a tick due 70 ms later.
constexpr auto TargetLength = 500ms;
constexpr auto DeviceLatency = 50ms;
constexpr auto RequestSize = (TargetLength - DeviceLatency) / 2;
// Reports come often at first, so the run's anchor is good by its first
// tick, then every quarter of a second or so (each wakes this thread and the
// server), at irregular times so that they fall at every phase of a PipeWire
// quantum.
constexpr auto Warmup = 300ms;
constexpr auto WarmupReports = 5ms;
constexpr auto Reports = 250ms;
constexpr std::size_t AnchorReports = 24;
// A tick is written at once when it is this close, however few the reports.
constexpr auto MustWrite = 150ms;
// What the server can still have taken beyond its last report.
constexpr auto Guard = 20ms;
// The furthest ahead a tick can sensibly be.
constexpr auto MaxAhead = 30s;
// A tick only just missed sounds late; one missed by more is dropped.
constexpr auto LateLimit = 20ms;
// A stopped run keeps the stream a while, ready for a quick restart.
constexpr auto Linger = 1500ms;
constexpr auto Retry = 1s;
// Ticks held for a server that does not answer.
constexpr std::size_t MaxCommands = 256;

std::int64_t framesIn(Clock::duration d, int rate)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count() * rate / 1'000'000;
}

struct Command
{
    enum Kind { Begin, End, Play } kind;
    quint64 run = 0;
    Clock::time_point at{};
    QByteArray image;
};

struct Pending
{
    QList<std::int16_t> samples;
    int rate;
    Clock::time_point due;
    quint64 run;
};

} // namespace

struct PulseTickPlayer::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    bool finished = false;
    bool reported = false;
    std::vector<Command> commands;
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

// One connection to the sound server and its stream. Everything here runs on
// the player's thread or in the main loop's callbacks, with the loop locked.
class Connection
{
public:
    // Connects and opens the stream at the sink's rate; blocks while the
    // server answers.
    bool open()
    {
        PulseSession::Lock lock(m_pulse);
        if (!m_pulse.connect("КАДАНСО"))
            return fail();
        const int rate = m_pulse.defaultSinkRate(FallbackRate);
        m_clock.emplace(rate);
        pa_stream *stream = m_pulse.newStream("Тик", rate);
        if (!stream)
            return fail();
        pa_buffer_attr attr;
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = std::uint32_t(framesIn(TargetLength, rate) * FrameBytes);
        // Playing starts at once and never stops for want of data, so the
        // stream's frames and its clock stay in step.
        attr.prebuf = 0;
        attr.minreq = std::uint32_t(framesIn(RequestSize, rate) * FrameBytes);
        attr.fragsize = std::uint32_t(-1);
        if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0
            || !m_pulse.waitForStream())
            return fail();
        m_openedAt = Clock::now();
        m_nextReport = m_openedAt;
        return refill();
    }

    const char *error() const { return m_error; }

    // Keeps the queue ahead, asks for reports, writes the ticks that are
    // ready. False once the stream has failed. `next` is when to come back.
    bool service(std::vector<Pending> &pending, Clock::time_point *next)
    {
        PulseSession::Lock lock(m_pulse);
        if (!m_pulse.good())
            return fail();
        const Clock::time_point now = Clock::now();
        if (now >= m_nextReport) {
            if (pa_operation *op = pa_stream_update_timing_info(m_pulse.stream(), &Connection::updated, this))
                pa_operation_unref(op);
            const bool warm = now - m_openedAt >= Warmup;
            m_nextReport = now + (warm ? Reports / 2 + Reports * m_jitter(m_random) / 1000 : WarmupReports);
        }
        if (!refill())
            return false;
        // A tick waits for enough reports to anchor the run, unless it is
        // near; with no report at all there is nowhere to put it.
        std::erase_if(pending, [&](const Pending &tick) {
            if (m_clock->reportCount() < AnchorReports && tick.due - now > MustWrite)
                return false;
            if (m_clock->reportCount() > 0)
                placeTick(tick, now);
            return true;
        });
        if (!m_pulse.good())
            return fail();
        *next = m_nextReport;
        return true;
    }

    // No tick due after `at` sounds, but for what the server has taken.
    void cancel(Clock::time_point at)
    {
        PulseSession::Lock lock(m_pulse);
        if (!m_pulse.good() || m_clock->reportCount() == 0)
            return;
        send(m_queue.cancel(at, earliest(Clock::now())));
    }

    void restartRun() { m_schedule.restart(); }

private:
    // A report of the server: which frame was heard when it was made.
    static void updated(pa_stream *stream, int success, void *self)
    {
        auto *connection = static_cast<Connection *>(self);
        const pa_timing_info *info = pa_stream_get_timing_info(stream);
        if (!success || !info || !info->playing || info->read_index_corrupt)
            return;
        const Clock::time_point heardAt = reportTime(info->timestamp);
        const int rate = connection->m_clock->rate();
        const std::int64_t read = info->read_index / std::int64_t(FrameBytes);
        // PipeWire's pulse server takes a quantum at once when a stream
        // starts, then nothing until the graph catches up: the stream runs
        // steadily only once its position has moved on from the first report.
        if (connection->m_clock->reportCount() == 0) {
            if (connection->m_firstRead < 0)
                connection->m_firstRead = read;
            if (read == connection->m_firstRead)
                return;
        }
        connection->m_latency = double(info->sink_usec) * rate / 1e6;
        connection->m_clock->addReport(heardAt, double(read) - connection->m_latency);
        connection->m_queue.forget(read);
    }

    // The first frame the server can still take.
    std::int64_t earliest(Clock::time_point now) const
    {
        return std::int64_t(m_clock->frameAt(now) + m_latency) + framesIn(Guard, m_clock->rate());
    }

    void placeTick(const Pending &tick, Clock::time_point now)
    {
        const int rate = m_clock->rate();
        if (tick.samples != m_clickSource) {
            m_clickSource = tick.samples;
            m_click = resample(tick.samples, tick.rate, rate);
        }
        const std::int64_t soonest = earliest(now);
        const TickPlacement placement =
            TickPlacement::place(m_schedule.frameFor(tick.due, *m_clock), soonest, framesIn(LateLimit, rate));
        // A tick is announced a step ahead, at most a few seconds; one further
        // off comes from a clock gone wrong and would queue that much silence.
        if (placement.write && placement.frame - soonest < framesIn(MaxAhead, rate))
            send(m_queue.put(placement.frame, m_click, tick.due, tick.run));
    }

    bool refill()
    {
        const Clock::time_point now = Clock::now();
        const std::int64_t ahead = m_clock->reportCount() ? earliest(now) + framesIn(Ahead, m_clock->rate())
                                                          : framesIn(Ahead, m_clock->rate());
        return send(m_queue.extendTo(ahead));
    }

    bool send(const StreamQueue::Write &write)
    {
        if (write.count == 0)
            return true;
        if (pa_stream_write(m_pulse.stream(), write.frames, write.count * FrameBytes, nullptr,
                            write.at * std::int64_t(FrameBytes), PA_SEEK_ABSOLUTE) < 0)
            return fail();
        return true;
    }

    bool fail()
    {
        if (!*m_error)
            m_error = m_pulse.error();
        return false;
    }

    std::optional<AudioClock> m_clock;
    std::int64_t m_firstRead = -1; // the position of the first report, before the stream settled
    double m_latency = 0; // frames between the server's read position and what is heard
    StreamQueue m_queue;
    RunSchedule m_schedule;
    QList<std::int16_t> m_clickSource;
    std::vector<std::int16_t> m_click;
    Clock::time_point m_openedAt;
    Clock::time_point m_nextReport;
    std::minstd_rand m_random{std::random_device{}()};
    std::uniform_int_distribution<int> m_jitter{0, 1000};
    const char *m_error = "";
    // Last, so that it goes first: its main loop, which calls back into the
    // members above, stops before they go.
    PulseSession m_pulse;
};

// The player's thread: takes the window's commands in order, keeps a stream
// while a run is on (and a little after), and tries again after a failure.
void serve(std::shared_ptr<Shared> shared)
{
    quint64 run = 0;
    std::vector<Pending> pending;
    std::unique_ptr<Connection> pa;
    Clock::time_point lingerUntil{};
    Clock::time_point retryAt{};
    Clock::time_point next{};
    for (;;) {
        std::vector<Command> commands;
        {
            std::unique_lock lock(shared->mutex);
            const auto ready = [&] { return shared->quit || !shared->commands.empty(); };
            if (pa || run)
                shared->wake.wait_until(lock, next, ready);
            else
                shared->wake.wait(lock, ready);
            if (shared->quit)
                break;
            commands.swap(shared->commands);
        }
        for (Command &command : commands) {
            switch (command.kind) {
            case Command::Begin:
                run = command.run;
                if (pa)
                    pa->restartRun();
                break;
            case Command::End:
                run = 0;
                pending.clear();
                lingerUntil = Clock::now() + Linger;
                if (pa)
                    pa->cancel(command.at);
                break;
            case Command::Play:
                if (command.run != run)
                    break;
                if (WaveImage wave = WaveImage::parse(command.image); wave.channels == 1 && !wave.samples.isEmpty())
                    pending.push_back({std::move(wave.samples), wave.sampleRate, command.at, run});
                break;
            }
        }

        const Clock::time_point now = Clock::now();
        if (!run && (!pa || now >= lingerUntil)) {
            pa.reset();
            continue;
        }
        next = now + Retry;
        if (!pa && run && now >= retryAt) {
            pa = std::make_unique<Connection>();
            if (!pa->open()) {
                reportOnce(*shared, pa->error());
                pa.reset();
                retryAt = Clock::now() + Retry;
            }
        }
        if (pa && !pa->service(pending, &next)) {
            // The server went away: silent ticks, and another try in a while.
            reportOnce(*shared, pa->error());
            pa.reset();
            retryAt = Clock::now() + Retry;
            next = retryAt;
        }
        if (!pa) {
            // Ticks that fall due while there is no stream are dropped, not played late.
            std::erase_if(pending, [&](const Pending &tick) { return tick.due < Clock::now(); });
            next = std::max(next, retryAt);
        }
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

void PulseTickPlayer::begin(quint64 run)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->commands.push_back({Command::Begin, run, {}, {}});
    m_shared->wake.notify_all();
}

void PulseTickPlayer::end(Clock::time_point at)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->commands.push_back({Command::End, 0, at, {}});
    m_shared->wake.notify_all();
}

void PulseTickPlayer::play(const QByteArray &image, Clock::time_point due, quint64 run)
{
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->commands.size() >= MaxCommands)
        return;
    m_shared->commands.push_back({Command::Play, run, due, image});
    m_shared->wake.notify_all();
}
