// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TickPlayerThread.h"

#include "Tuning.h"
#include "WaveImage.h"

#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using Clock = TickPlayer::Clock;

struct Command
{
    enum Kind { Begin, End, Play } kind;
    quint64 run = 0;
    Clock::time_point at{};
    QByteArray image;
};

} // namespace

struct TickPlayerThread::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    bool finished = false;
    std::vector<Command> commands;
};

void TickPlayerThread::sayOnStderr(const char *line)
{
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr); // a Windows C runtime may buffer it when it goes to a file
#ifdef _WIN32
    wchar_t wide[512];
    if (MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, 512) > 0)
        OutputDebugStringW(wide);
#endif
}

namespace {

using Shared = TickPlayerThread::Shared;

// Says a line once in the player's life: the user needs to hear of a
// missing sound server, not of every try to reach it.
class SaidOnce
{
public:
    explicit SaidOnce(TickPlayerThread::Say say) : m_say(std::move(say)) {}

    void noSound(const char *why)
    {
        if (std::exchange(m_noSound, true))
            return;
        char line[512];
        std::snprintf(line, sizeof line, "КАДАНСО: звук недоступен (%s), тики будут беззвучны.", why);
        m_say(line);
    }

    void clickUnplayable(const WaveImage &wave)
    {
        if (std::exchange(m_clickUnplayable, true))
            return;
        char line[512];
        std::snprintf(line, sizeof line,
                      "КАДАНСО: звук тика не моно 16 бит (формат %d, каналов %d, бит %d), тики будут беззвучны.",
                      wave.formatTag, wave.channels, wave.bitsPerSample);
        m_say(line);
    }

private:
    TickPlayerThread::Say m_say;
    bool m_noSound = false;
    bool m_clickUnplayable = false;
};

void apply(TickEngine &engine, Command &command, SaidOnce &said, Clock::time_point now)
{
    switch (command.kind) {
    case Command::Begin:
        engine.begin(command.run);
        break;
    case Command::End:
        engine.end(command.at, now);
        break;
    case Command::Play:
        if (const WaveImage wave = WaveImage::parse(command.image); wave.isMono16())
            engine.play({wave.samples.constData(), std::size_t(wave.samples.size())}, wave.sampleRate, command.at, command.run);
        else
            said.clickUnplayable(wave);
        break;
    }
}

// One line on stderr for each tick written to the stream or taken back from
// it, so that what is heard can be checked against what was written.
void trace(const TickEngine::Traced &tick)
{
    const auto due = std::chrono::duration_cast<std::chrono::microseconds>(tick.due.time_since_epoch()).count();
    std::fprintf(stderr, "tick %s %" PRId64 " %" PRId64 " %d\n", tick.placed ? "placed" : "withdrawn", std::int64_t(due),
                 tick.frame, tick.rate);
    std::fflush(stderr);
}

// A line when a device was found run dry since the last look (`seen`
// underruns): what is heard after it comes late, by the player's fault or
// its machine's, not the sound system's.
void traceUnderruns(const TickEngine &engine, std::uint64_t &seen)
{
    if (engine.underruns() <= seen)
        return;
    std::fprintf(stderr, "stream underrun %" PRIu64 "\n", engine.underruns() - seen);
    std::fflush(stderr);
    seen = engine.underruns();
}

void serve(std::shared_ptr<Shared> shared, TickPlayerThread::OutputFactory makeOutput, TickPlayerThread::Say say,
           std::shared_ptr<PlayerClock> clock)
{
    TickEngine engine;
    SaidOnce said(std::move(say));
    const char *traced = std::getenv("KADANSO_TRACE_TICKS");
    const bool tracing = traced && *traced;
    if (tracing)
        engine.setTrace(trace);
    std::unique_ptr<SoundOutput> output;
    std::uint64_t underruns = 0; // traced
    for (;;) {
        std::vector<Command> commands;
        {
            std::unique_lock lock(shared->mutex);
            const std::function<bool()> ready = [&] { return shared->quit || !shared->commands.empty(); };
            Clock::time_point until = Clock::time_point::max();
            if (output)
                until = engine.nextServiceAt();
            else if (engine.wantsStream(clock->now()))
                until = engine.retryAt();
            clock->waitUntil(lock, shared->wake, until, ready);
            if (shared->quit)
                break;
            commands.swap(shared->commands);
        }
        for (Command &command : commands)
            apply(engine, command, said, clock->now());

        const Clock::time_point now = clock->now();
        if (output && !engine.wantsStream(now)) {
            output.reset();
            engine.closed(now, false);
        }
        if (!output && engine.wantsStream(now) && now >= engine.retryAt()) {
            output = makeOutput();
            if (!output->open(engine)) {
                said.noSound(output->error());
                output.reset();
                engine.closed(clock->now(), true);
            }
        }
        if (output) {
            const bool served = output->service(engine);
            // The user's sound went to other speakers, or the sound system
            // read past all it was given and may have lost count: a new
            // stream at once, and nothing to say. Otherwise the sound system
            // went away: silent ticks, and another try in a while.
            if (!served || engine.ranDry()) {
                const bool failed = !served && !output->moved();
                if (failed)
                    said.noSound(output->error());
                output.reset();
                engine.closed(clock->now(), failed);
            }
        }
        if (tracing)
            traceUnderruns(engine, underruns);
        if (!output)
            engine.dropPast(clock->now());
    }
    std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->wake.notify_all();
}

} // namespace

std::shared_ptr<PlayerClock> TickPlayerThread::steadyClock()
{
    class Steady : public PlayerClock
    {
    public:
        Clock::time_point now() const override { return Clock::now(); }
        void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake, Clock::time_point until,
                       const std::function<bool()> &ready) override
        {
            if (until == Clock::time_point::max())
                wake.wait(lock, ready);
            else
                wake.wait_until(lock, until, ready);
        }
    };
    return std::make_shared<Steady>();
}

TickPlayerThread::TickPlayerThread(OutputFactory makeOutput, Say say, std::shared_ptr<PlayerClock> clock)
    : m_shared(std::make_shared<Shared>())
{
    std::thread(serve, m_shared, std::move(makeOutput), std::move(say), std::move(clock)).detach();
}

TickPlayerThread::~TickPlayerThread()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->quit = true;
    m_shared->wake.notify_all();
    // A frozen sound system can hold the thread in its handshake; then it is
    // left behind, holding only the shared state.
    m_shared->wake.wait_for(lock, Tuning::QuitWait, [&] { return m_shared->finished; });
}

void TickPlayerThread::begin(quint64 run)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->commands.push_back({Command::Begin, run, {}, {}});
    m_shared->wake.notify_all();
}

void TickPlayerThread::end(Clock::time_point at)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->commands.push_back({Command::End, 0, at, {}});
    m_shared->wake.notify_all();
}

void TickPlayerThread::play(const QByteArray &image, Clock::time_point due, quint64 run)
{
    std::lock_guard lock(m_shared->mutex);
    // The engine holds no more ticks than this either.
    if (m_shared->commands.size() >= Tuning::MaxPending)
        return;
    m_shared->commands.push_back({Command::Play, run, due, image});
    m_shared->wake.notify_all();
}
