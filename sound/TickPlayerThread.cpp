// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TickPlayerThread.h"

#include "WaveImage.h"

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using Clock = TickPlayer::Clock;
using namespace std::chrono_literals;

// Commands held for a player that does not get to them.
constexpr std::size_t MaxCommands = 256;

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
    bool reported = false;
    std::vector<Command> commands;
};

namespace {

using Shared = TickPlayerThread::Shared;

void reportOnce(Shared &shared, const char *what)
{
    std::lock_guard lock(shared.mutex);
    if (std::exchange(shared.reported, true))
        return;
    char line[512];
    std::snprintf(line, sizeof line, "КАДАНСО: звук недоступен (%s), тики будут беззвучны.\n", what);
    std::fputs(line, stderr);
    std::fflush(stderr); // a Windows C runtime may buffer it when it goes to a file
#ifdef _WIN32
    // A Windows program started from its icon has no console: the line goes
    // to the debugger's output too, where DebugView and the like show it.
    wchar_t wide[512];
    if (MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, 512) > 0)
        OutputDebugStringW(wide);
#endif
}

void apply(TickEngine &engine, Command &command)
{
    switch (command.kind) {
    case Command::Begin:
        engine.begin(command.run);
        break;
    case Command::End:
        engine.end(command.at, Clock::now());
        break;
    case Command::Play:
        if (const WaveImage wave = WaveImage::parse(command.image); wave.channels == 1)
            engine.play({wave.samples.constData(), std::size_t(wave.samples.size())}, wave.sampleRate, command.at, command.run);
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

// A line when the device was found run dry since the last look (`seen`
// underruns of this output): what is heard after it comes late, by the
// player's fault or its machine's, not the sound system's.
void traceUnderruns(const SoundOutput &output, std::uint64_t &seen)
{
    if (output.underruns() <= seen)
        return;
    std::fprintf(stderr, "stream underrun %" PRIu64 "\n", output.underruns() - seen);
    std::fflush(stderr);
    seen = output.underruns();
}

void serve(std::shared_ptr<Shared> shared, TickPlayerThread::OutputFactory makeOutput)
{
    TickEngine engine;
    const char *traced = std::getenv("KADANSO_TRACE_TICKS");
    const bool tracing = traced && *traced;
    if (tracing)
        engine.setTrace(trace);
    std::unique_ptr<SoundOutput> output;
    std::uint64_t underruns = 0; // of this output, traced
    for (;;) {
        std::vector<Command> commands;
        {
            std::unique_lock lock(shared->mutex);
            const auto ready = [&] { return shared->quit || !shared->commands.empty(); };
            const Clock::time_point now = Clock::now();
            if (output)
                shared->wake.wait_until(lock, std::min(engine.nextServiceAt(), output->serviceBy()), ready);
            else if (engine.wantsStream(now))
                shared->wake.wait_until(lock, std::max(engine.retryAt(), now + 1ms), ready);
            else
                shared->wake.wait(lock, ready);
            if (shared->quit)
                break;
            commands.swap(shared->commands);
        }
        for (Command &command : commands)
            apply(engine, command);

        const Clock::time_point now = Clock::now();
        if (output && !engine.wantsStream(now)) {
            output.reset();
            engine.closed(now, false);
        }
        if (!output && engine.wantsStream(now) && now >= engine.retryAt()) {
            output = makeOutput();
            underruns = 0;
            if (!output->open(engine)) {
                reportOnce(*shared, output->error());
                output.reset();
                engine.closed(Clock::now(), true);
            }
        }
        const bool served = output && output->service(engine);
        if (tracing && output)
            traceUnderruns(*output, underruns);
        if (output && !served) {
            // The sound system went away: silent ticks, and another try in a while.
            reportOnce(*shared, output->error());
            output.reset();
            engine.closed(Clock::now(), true);
        }
        if (!output)
            engine.dropPast(Clock::now());
    }
    std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->wake.notify_all();
}

} // namespace

TickPlayerThread::TickPlayerThread(OutputFactory makeOutput)
    : m_shared(std::make_shared<Shared>())
{
    std::thread(serve, m_shared, std::move(makeOutput)).detach();
}

TickPlayerThread::~TickPlayerThread()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->quit = true;
    m_shared->wake.notify_all();
    // A frozen sound system can hold the thread in its handshake; then it is
    // left behind, holding only the shared state.
    m_shared->wake.wait_for(lock, 1s, [&] { return m_shared->finished; });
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
    if (m_shared->commands.size() >= MaxCommands)
        return;
    m_shared->commands.push_back({Command::Play, run, due, image});
    m_shared->wake.notify_all();
}
