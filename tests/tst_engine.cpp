// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ReportReader.h"
#include "TickEngine.h"
#include "TickStarts.h"
#include "Tuning.h"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>

using namespace std::chrono_literals;
using Clock = TickEngine::Clock;

namespace {

constexpr int Rate = 48000;
const Clock::time_point T0 = Clock::time_point(1000s);
// A frame of correction and what the clocks may drift in one interval (of
// the slowest speed), and a frame either way for where the onset falls.
const double MaxIntervalError = (2 + Tuning::MaxDrift * 9.332 * Rate) * 1000.0 / Rate;
// The tick's source: 22050 Hz, as built into the program.
constexpr int ClickRate = 22050;
const std::vector<std::int16_t> Click(1836, 12000);
// At speed 1 a tick falls due every four steps of 333 ms, two steps after
// the start, and the run announces it a step ahead.
constexpr auto Step = 333ms;
constexpr auto Interval = 1332ms;

// The first tick of a run started at T0 due at or after `t`.
Clock::time_point firstDueAfter(Clock::time_point t)
{
    Clock::time_point due = T0 + 2 * Step;
    while (due < t)
        due += Interval;
    return due;
}

double msAfterT0(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - T0).count();
}

std::int64_t framesIn(Clock::duration d)
{
    return ::framesIn(d, Rate);
}

std::vector<std::int64_t> onsets(const std::vector<std::int16_t> &audio)
{
    return tickStarts(audio, Rate);
}

enum class Server {
    PulseAudio, // reports exact but stamped a little late
    PipeWire, // its pulse server: the position moves in quanta
    Wasapi, // a device that takes audio only at its end; reports err either way by a period
};

// PipeWire's pulse server on the rig's null sink at 48 kHz, as measured
// there. The probe wrote reference pulses where the graph's own account of
// a playback stream (pw_stream_get_time_n) says they are heard, and heard
// each exactly one quantum later (5.333 ms at a quantum of 256, 42.667 ms at
// 2048). The pulse server takes a quantum from a stream at the start of a
// graph cycle, and its position counts that quantum as played; the null
// sink reports no delay of its own, so the latency the server reports is 0.
// The default quantum, between the two measured, follows the same rule.
struct PipeWireMeasured
{
    int quantum;
    double heardAfterGraphMs;
};
constexpr PipeWireMeasured PipeWireRig[] = {{256, 5.333}, {1024, 21.333}, {2048, 42.667}};

double heardAfterGraphMs(int quantum)
{
    for (const PipeWireMeasured &measured : PipeWireRig)
        if (measured.quantum == quantum)
            return measured.heardAfterGraphMs;
    qFatal("no measurement at quantum %d", quantum);
}

// What the player does with a sound system, as the engine sees it through
// an adapter.
class FakeSound
{
public:
    virtual ~FakeSound() = default;

    // The position stands still over [from, to): a suspended sink, a frozen
    // server, a stalled device.
    virtual void stall(Clock::time_point from, Clock::time_point to) = 0;
    // From `at` on the position is `frames` further on, those between never heard.
    virtual void jump(Clock::time_point at, std::int64_t frames) = 0;

    virtual void open(TickEngine &engine, Clock::time_point now) = 0;
    // Time goes on to `now` for the sound system, whatever the player does.
    virtual void advance(Clock::time_point) {}
    // What the adapter does when the player serves it: asks for a report
    // when the engine wants one (it comes if the sound system answers) and
    // writes what the engine hands it.
    virtual void serve(TickEngine &engine, Clock::time_point now, bool answering) = 0;

    // Where the stream holds each tick written or given to it, heard or
    // not, and how far it was written.
    virtual std::vector<std::int64_t> tickFrames() const = 0;
    virtual std::int64_t writtenEnd() const = 0;
    // When each tick written was heard, in ms after T0.
    virtual std::vector<double> ticksHeard(Clock::time_point until) = 0;
};

// A pulse server's stream: frame F is heard at `start` + F / Rate, but for
// stalls (the position stands still while time goes on) and jumps of the
// position. The server takes frames some way ahead of what is heard; what
// is written over frames it has already taken is lost.
class FakeServer : public FakeSound
{
public:
    FakeServer(Server server, int quantum, Clock::time_point start)
        : m_server(server), m_quantum(quantum), m_start(start)
    {
    }

    // Each report comes this long after it was asked for; asked for again
    // meanwhile, the server answers the first time only.
    void answerAfter(Clock::duration delay) { m_answerDelay = delay; }

    void stall(Clock::time_point from, Clock::time_point to) override { m_stalls.push_back({from, to}); }
    void jump(Clock::time_point at, std::int64_t frames) override { m_jumps.push_back({at, frames}); }
    // From `at` on, its reports say it took `frames` fewer than it did, as
    // PipeWire's pulse server (0.3.65) may after catching up on a freeze.
    void losesCount(Clock::time_point at, std::int64_t frames) { m_countLost = {at, frames}; }

    void open(TickEngine &engine, Clock::time_point now) override
    {
        // As the servers name themselves.
        engine.opened(Rate, pulseServerNamed(m_server == Server::PipeWire ? "PulseAudio (on PipeWire 0.3.65)" : "pulseaudio"),
                      now);
    }

    void serve(TickEngine &engine, Clock::time_point now, bool answering) override
    {
        if (engine.reportDue(now)) {
            if (!m_askedAt)
                m_askedAt = now;
            engine.asked(now);
        }
        if (m_askedAt && now >= *m_askedAt + m_answerDelay) {
            if (answering)
                engine.report(report(now));
            m_askedAt.reset();
        }
        write(engine.service(now), now);
    }

    std::vector<std::int64_t> tickFrames() const override { return onsets(m_audio); }
    std::int64_t writtenEnd() const override { return std::int64_t(m_audio.size()); }

    std::vector<double> ticksHeard(Clock::time_point until) override
    {
        std::vector<double> heardMs;
        const double last = heard(until);
        for (const std::int64_t f : tickFrames())
            if (double(f) < last)
                if (const std::optional<Clock::time_point> at = heardAt(double(f)))
                    heardMs.push_back(msAfterT0(*at));
        return heardMs;
    }

private:
    // What the adapter asks the server to leave the device.
    static constexpr std::int64_t DeviceLatency = Rate / 20;

    // The frame heard at `t`.
    double heard(Clock::time_point t) const
    {
        Clock::duration running = t - m_start;
        for (const auto &[from, to] : m_stalls)
            running -= std::max(Clock::duration::zero(), std::min(t, to) - std::min(t, from));
        double frame = std::chrono::duration<double>(running).count() * Rate;
        for (const auto &[at, frames] : m_jumps)
            if (t >= at)
                frame += double(frames);
        return frame;
    }

    // What the server has taken by `t`. PipeWire's: the quanta whose graph
    // cycle has begun, a cycle beginning the measured time before the
    // graph's account of it is heard.
    std::int64_t taken(Clock::time_point t) const
    {
        const double h = heard(t);
        if (m_server == Server::PipeWire) {
            const double graphAhead = heardAfterGraphMs(m_quantum) * Rate / 1000;
            return (std::int64_t(std::floor((h + graphAhead) / m_quantum)) + 1) * m_quantum;
        }
        return std::int64_t(std::floor(h)) + DeviceLatency;
    }

    TickEngine::Report report(Clock::time_point t)
    {
        std::int64_t said = taken(t);
        if (m_countLost && t >= m_countLost->first)
            said -= m_countLost->second;
        if (m_server == Server::PipeWire)
            return {said, 0.0, t}; // stamped when asked
        // True at `t`, stamped when the server answered.
        return {said, double(DeviceLatency), t + std::chrono::microseconds(m_lag(m_random))};
    }

    void write(const TickEngine::Write &write, Clock::time_point now)
    {
        QVERIFY(!write.flush);
        if (write.count == 0)
            return;
        const std::int64_t end = write.at + std::int64_t(write.count);
        if (std::size_t(end) > m_audio.size())
            m_audio.resize(std::size_t(end), 0);
        for (std::int64_t f = std::max(write.at, taken(now)); f < end; ++f)
            m_audio[std::size_t(f)] = write.frames[f - write.at];
    }

    // When frame `frame` is heard; never for a frame jumped over.
    std::optional<Clock::time_point> heardAt(double frame) const
    {
        Clock::time_point lo = m_start, hi = m_start + 3600s;
        while (hi - lo > 1us) {
            const Clock::time_point mid = lo + (hi - lo) / 2;
            (heard(mid) > frame ? hi : lo) = mid;
        }
        if (std::abs(heard(hi) - frame) > 2)
            return std::nullopt;
        return hi;
    }

    Server m_server;
    int m_quantum;
    Clock::time_point m_start;
    Clock::duration m_answerDelay{};
    std::optional<Clock::time_point> m_askedAt; // of the report on its way
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_stalls;
    std::vector<std::pair<Clock::time_point, std::int64_t>> m_jumps;
    std::optional<std::pair<Clock::time_point, std::int64_t>> m_countLost;
    std::vector<std::int16_t> m_audio; // what was written, by frame
    std::mt19937 m_random{3};
    std::uniform_int_distribution<int> m_lag{0, 2000};
};

// How long a flushed device takes to start again: up to a period.
constexpr auto RestartGap = 4ms;

// A WASAPI shared-mode device: it plays what it was given, in order, one
// frame per 1/Rate s from `start`, and takes it to play a period ahead;
// what it was given it keeps, short of a flush. Given nothing to play it
// plays silence, and its position stands still. A flush (stop, reset,
// start) drops what it holds but not the period it took; its position
// starts again from 0, and it starts playing what it is given next
// `restartGap` after that period. What it plays is recorded, sample by
// sample, as a microphone would hear it.
class FakeDevice : public FakeSound
{
public:
    static constexpr std::int64_t Period = Rate / 100;
    static constexpr std::int64_t Buffer = Rate / 2; // as the adapter asks for

    explicit FakeDevice(Clock::time_point start, Clock::duration restartGap = RestartGap)
        : m_start(start), m_restartGap(framesIn(restartGap))
    {
    }

    void stall(Clock::time_point from, Clock::time_point to) override { m_stalls.push_back({from, to}); }
    // Skips `frames` of what it is given, at once.
    void jump(Clock::time_point at, std::int64_t frames) override { m_jumps.push_back({at, frames}); }

    void open(TickEngine &engine, Clock::time_point now) override
    {
        engine.opened(Rate, SoundSystem::Wasapi, now);
        feed(engine, now);
    }

    void advance(Clock::time_point now) override
    {
        for (; sampleTime(std::int64_t(m_heard.size())) < now;) {
            const Clock::time_point t = sampleTime(std::int64_t(m_heard.size()));
            std::int16_t sample = 0;
            const bool stalled =
                std::any_of(m_stalls.begin(), m_stalls.end(), [&](const auto &s) { return t >= s.first && t < s.second; });
            if (!stalled)
                sample = playOne(t);
            m_heard.push_back(sample);
        }
    }

    void serve(TickEngine &engine, Clock::time_point now, bool answering) override
    {
        if (engine.reportDue(now)) {
            if (answering)
                engine.report(TickEngine::DeviceReport{double(m_position), held(),
                                                       now + std::chrono::microseconds(m_period(m_random))});
            engine.asked(now);
        }
        feed(engine, now);
    }

    std::vector<std::int64_t> tickFrames() const override { return onsets(m_given); }
    std::int64_t writtenEnd() const override { return given(); }

    std::vector<double> ticksHeard(Clock::time_point until) override
    {
        advance(until);
        std::vector<double> heardMs;
        for (const std::int64_t n : onsets(m_heard))
            heardMs.push_back(msAfterT0(m_start) + double(n) * 1000.0 / Rate);
        return heardMs;
    }

    int flushes = 0;

private:
    Clock::time_point sampleTime(std::int64_t n) const { return m_start + std::chrono::nanoseconds(n * 1'000'000'000 / Rate); }

    std::int64_t given() const { return std::int64_t(m_given.size()); }
    std::int64_t taken() const { return std::min(given(), m_played + Period); }
    std::int64_t held() const { return given() - taken(); }

    std::int16_t playOne(Clock::time_point t)
    {
        for (auto &[at, frames] : m_jumps)
            if (t >= at && frames > 0)
                m_skip += std::exchange(frames, 0);
        const std::int64_t skipped = std::min(m_skip, given() - m_played);
        m_played += skipped;
        m_position += skipped;
        m_skip -= skipped;
        if (m_played == m_restartFrom && m_restartGapLeft > 0) {
            --m_restartGapLeft;
            return 0;
        }
        if (m_skip > 0 || m_played == given())
            return 0;
        if (m_played >= m_restartFrom)
            ++m_position;
        return m_given[std::size_t(m_played++)];
    }

    void feed(TickEngine &engine, Clock::time_point now)
    {
        TickEngine::Write write = engine.service(now, {held(), Buffer - held()});
        if (write.flush) {
            ++flushes;
            const std::int64_t dropped = held();
            m_given.resize(std::size_t(taken()));
            m_restartFrom = given();
            m_restartGapLeft = m_restartGap;
            m_position = 0;
            engine.flushed(dropped, 0.0, now);
            write = engine.service(now, {0, Buffer});
            QVERIFY(!write.flush);
        }
        if (write.count == 0)
            return;
        QCOMPARE(write.at, given()); // it takes audio only at its end
        QVERIFY(std::int64_t(write.count) <= Buffer - held());
        m_given.insert(m_given.end(), write.frames, write.frames + write.count);
    }

    Clock::time_point m_start;
    std::int64_t m_restartGap;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_stalls;
    std::vector<std::pair<Clock::time_point, std::int64_t>> m_jumps;
    std::vector<std::int16_t> m_given; // by the stream's frame
    std::int64_t m_played = 0; // the next frame to play
    std::int64_t m_position = 0; // as the device reports it
    std::int64_t m_skip = 0;
    std::int64_t m_restartFrom = 0;
    std::int64_t m_restartGapLeft = 0;
    std::vector<std::int16_t> m_heard; // by the sample, from T0
    std::mt19937 m_random{3};
    std::uniform_int_distribution<int> m_period{-5000, 5000};
};

// A stream whose frame 0 is heard at `start`.
std::unique_ptr<FakeSound> makeSound(Server server, int quantum, Clock::time_point start)
{
    if (server == Server::Wasapi)
        return std::make_unique<FakeDevice>(start);
    return std::make_unique<FakeServer>(server, quantum, start);
}

// The engine as the player drives it: the run's commands, the reports of a
// fake sound system, and what it writes into that, on a simulated clock.
class Rig
{
public:
    explicit Rig(Server server, int quantum = 1024, Clock::duration step = Step)
        : sound(makeSound(server, quantum, T0)), m_server(server), m_quantum(quantum), m_step(step), m_interval(4 * step)
    {
        engine.setTrace([this](const TickEngine::Traced &tick) {
            QCOMPARE(tick.rate, Rate);
            if (tick.placed)
                m_traced[tick.due] = tick.frame;
            else if (const auto it = m_traced.find(tick.due); it != m_traced.end() && it->second == tick.frame)
                m_traced.erase(it);
        });
        sound->open(engine, now);
    }

    FakeDevice &device() { return dynamic_cast<FakeDevice &>(*sound); }
    FakeServer &server() { return dynamic_cast<FakeServer &>(*sound); }

    // A run starts at `at`; its ticks are announced a step ahead.
    void start(Clock::time_point at, std::uint64_t run)
    {
        begin(at, run);
        m_announcing = true;
        m_nextDue = at + 2 * m_step;
    }

    // A run starts at `at` whose ticks are announced by hand.
    void begin(Clock::time_point at, std::uint64_t run)
    {
        runUntil(at);
        engine.begin(run);
        m_run = run;
        m_announcing = false;
    }

    void announce(Clock::time_point due) { engine.play(Click, ClickRate, due, m_run); }

    void stop(Clock::time_point at)
    {
        runUntil(at);
        engine.end(at, now);
        m_run = 0;
    }

    // Ticks due in [from, to) are heard, an interval apart; with
    // `mayBeLost`, if at all.
    void expect(Clock::time_point from, Clock::time_point to, bool mayBeLost = false)
    {
        ++m_segments;
        for (Clock::time_point due = from; due < to; due += m_interval)
            m_expected.push_back({msAfterT0(due), mayBeLost, m_segments});
    }

    // The sound system does not answer over [from, to).
    void silence(Clock::time_point from, Clock::time_point to) { m_silences.push_back({from, to}); }
    // The sound system says that the sink is suspended over [from, to).
    void suspend(Clock::time_point from, Clock::time_point to) { m_suspension = {from, to}; }
    // The player is held up over [from, to): the window's commands wait, and
    // nothing is reported or written.
    void freeze(Clock::time_point from, Clock::time_point to) { m_freeze = {from, to}; }
    // The sound system is gone over [from, to): the stream fails at `from`,
    // and the player's tries to open another, each a while after the last
    // failure, fail until `to`. What it held and had not played is never
    // heard.
    void gone(Clock::time_point from, Clock::time_point to) { m_gone = {from, to}; }

    void runUntil(Clock::time_point end)
    {
        while (now < end) {
            Clock::time_point next = std::min({end, now + 50ms, engine.nextServiceAt()});
            if (m_announcing)
                next = std::min(next, m_nextDue - m_step);
            if (m_gone && now < m_gone->first)
                next = std::min(next, m_gone->first);
            if (!sound)
                next = std::min(next, std::max(engine.retryAt(), now + 1ms));
            const bool frozen = m_freeze && now >= m_freeze->first && now < m_freeze->second;
            if (frozen)
                next = std::min(end, m_freeze->second);
            now = std::max(next, now + 1ms);
            if (sound)
                sound->advance(now);
            if (m_freeze && now >= m_freeze->first && now < m_freeze->second)
                continue;
            for (; m_announcing && now >= m_nextDue - m_step; m_nextDue += m_interval)
                announce(m_nextDue);
            if (m_suspension) {
                const bool suspended = now >= m_suspension->first && now < m_suspension->second;
                if (suspended != m_suspended)
                    engine.suspended(m_suspended = suspended);
            }
            if (haveStream()) {
                const bool answering = std::none_of(m_silences.begin(), m_silences.end(),
                                                    [&](const auto &s) { return now >= s.first && now < s.second; });
                sound->serve(engine, now, answering);
            }
            const StreamQueue &queue = engine.queue();
            longestQueue = std::max(longestQueue, queue.end() - queue.begin());
            mostPending = std::max(mostPending, engine.pendingCount());
        }
    }

    // As the player does: the stream fails while the sound system is gone,
    // and is given up where it ran dry; without one, another is opened when
    // the engine wants it and a try is due, and the ticks whose time passed
    // meanwhile are dropped.
    bool haveStream()
    {
        const bool gone = m_gone && now >= m_gone->first && now < m_gone->second;
        if (sound && (gone || engine.ranDry())) {
            verifyTrace();
            m_traced.clear();
            m_closed.push_back({std::move(sound), now});
            engine.closed(now, gone);
        }
        if (!sound && engine.wantsStream(now) && now >= engine.retryAt()) {
            if (gone) {
                engine.closed(now, true);
            } else {
                sound = makeSound(m_server, m_quantum, now);
                sound->open(engine, now);
            }
        }
        if (!sound)
            engine.dropPast(now);
        return bool(sound);
    }

    // Every tick heard was due, within `withinMs`, and every tick expected
    // was heard; consecutive ticks of a run are an interval apart to within
    // what the schedule may correct in one interval. A stream that failed
    // was heard until it did.
    void verifyHeard(double withinMs)
    {
        std::vector<double> heard;
        for (const auto &[closed, at] : m_closed)
            for (const double h : closed->ticksHeard(at))
                heard.push_back(h);
        if (sound)
            for (const double h : sound->ticksHeard(now))
                heard.push_back(h);
        std::sort(heard.begin(), heard.end());
        QString log;
        for (const double h : heard)
            log += QString::number(h, 'f', 2) + QLatin1Char(' ');
        std::size_t next = 0; // the first expected tick not yet matched
        std::optional<std::pair<double, std::size_t>> previous; // heard, which due
        for (const double h : heard) {
            while (next < m_expected.size() && m_expected[next].dueMs < h - withinMs) {
                QVERIFY2(m_expected[next].mayBeLost,
                         qPrintable(QStringLiteral("no tick heard at %1 ms: %2").arg(m_expected[next].dueMs).arg(log)));
                ++next;
            }
            QVERIFY2(next < m_expected.size() && std::abs(h - m_expected[next].dueMs) <= withinMs,
                     qPrintable(QStringLiteral("a tick heard at %1 ms was not due then: %2").arg(h).arg(log)));
            if (previous && next == previous->second + 1
                && m_expected[next].segment == m_expected[previous->second].segment) {
                QVERIFY2(std::abs(h - previous->first - m_interval / 1.0ms) <= MaxIntervalError,
                         qPrintable(QStringLiteral("ticks %1 ms apart").arg(h - previous->first)));
            }
            previous = {h, next};
            ++next;
        }
        for (; next < m_expected.size(); ++next)
            QVERIFY2(m_expected[next].mayBeLost,
                     qPrintable(QStringLiteral("no tick heard at %1 ms: %2").arg(m_expected[next].dueMs).arg(log)));
        verifyTrace();
    }

    // The trace of what was placed and taken back tells exactly where the
    // stream holds a tick, as far as it was written.
    void verifyTrace()
    {
        if (!sound)
            return;
        std::vector<std::int64_t> traced;
        for (const auto &[due, frame] : m_traced)
            if (frame < sound->writtenEnd())
                traced.push_back(frame);
        std::sort(traced.begin(), traced.end());
        QCOMPARE(traced, sound->tickFrames());
    }

    TickEngine engine{7};
    std::unique_ptr<FakeSound> sound;
    Clock::time_point now = T0;
    std::int64_t longestQueue = 0;
    std::size_t mostPending = 0;

private:
    Server m_server;
    int m_quantum;
    Clock::duration m_step;
    Clock::duration m_interval;
    std::uint64_t m_run = 0;
    bool m_announcing = false;
    Clock::time_point m_nextDue{};
    struct Expected
    {
        double dueMs;
        bool mayBeLost;
        int segment;
    };
    int m_segments = 0;
    std::vector<Expected> m_expected;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_silences;
    std::optional<std::pair<Clock::time_point, Clock::time_point>> m_suspension;
    bool m_suspended = false;
    std::optional<std::pair<Clock::time_point, Clock::time_point>> m_freeze;
    std::optional<std::pair<Clock::time_point, Clock::time_point>> m_gone;
    std::vector<std::pair<std::unique_ptr<FakeSound>, Clock::time_point>> m_closed; // streams that failed, and when
    std::map<Clock::time_point, std::int64_t> m_traced; // the frame of each tick on the stream, by due time
};

// Nothing is ever queued further than the horizon past what the server took.
const std::int64_t MaxQueue = framesIn(Tuning::Horizon) + Rate / 10;

// Reports of a stream whose frame F is heard at T0 + F / Rate, as each kind
// of sound system gives them, every 100 ms or so.
enum class Reports {
    Lagging, // PulseAudio: exact, stamped up to 2 ms late
    Quantized, // PipeWire's pulse server at quantum 256 or 2048, as the rig measured it
    TwoSided, // WASAPI: stamped up to a period early or late
};

// When the engine asks for reports: often while a fit starts, then every
// 100 ms or so.
std::vector<Clock::time_point> reportTimes(Clock::time_point from, Clock::duration span)
{
    std::mt19937 random(9);
    std::vector<Clock::time_point> times;
    for (Clock::time_point t = from; t < from + span;) {
        times.push_back(t);
        t += t - from < Tuning::Warmup ? Clock::duration(Tuning::WarmupSpacing)
                                       : std::chrono::microseconds(std::uniform_int_distribution<int>(50'000, 150'000)(random));
    }
    return times;
}

struct ReportMaker
{
    Reports shape;
    int quantum;
    std::mt19937 random{5};

    PositionReport at(Clock::time_point t, std::int64_t shift = 0)
    {
        const double heard = std::chrono::duration<double>(t - T0).count() * Rate + double(shift);
        switch (shape) {
        case Reports::Lagging:
            return {std::int64_t(heard) + Rate / 20, double(Rate / 20),
                    t + std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random))};
        case Reports::Quantized: {
            const double graphAhead = heardAfterGraphMs(quantum) * Rate / 1000;
            return {(std::int64_t(std::floor((heard + graphAhead) / quantum)) + 1) * quantum, 0.0, t};
        }
        case Reports::TwoSided:
            return {std::int64_t(heard) + Rate / 100, double(Rate / 100),
                    t + std::chrono::microseconds(std::uniform_int_distribution<int>(-5000, 5000)(random))};
        }
        return {};
    }
};

} // namespace

Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(SoundSystem)
Q_DECLARE_METATYPE(Reports)

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    // What a report means, for each kind of sound system: reports that err
    // as that kind's do are never strays and fit the frame heard to within
    // a little; reports that err as another kind's do not.
    void reportsErrAsTheirKindDoes_data()
    {
        QTest::addColumn<SoundSystem>("system");
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<int>("quantum");
        QTest::addColumn<double>("withinMs"); // how close the kind's own reports fit
        QTest::addColumn<bool>("fits"); // no stray, and the fit that close

        // A fit of PipeWire's reports is as good as the report that came
        // nearest the start of a quantum; off by a quantum, it would be off
        // by what its latency leaves out.
        QTest::newRow("PulseAudio, lagging") << SoundSystem::PulseAudio << Reports::Lagging << 1 << 0.1 << true;
        QTest::newRow("PipeWire, quantum 256") << SoundSystem::PipeWire << Reports::Quantized << 256 << 1.333 << true;
        QTest::newRow("PipeWire, quantum 2048") << SoundSystem::PipeWire << Reports::Quantized << 2048 << 10.667 << true;
        QTest::newRow("WASAPI, a period either way") << SoundSystem::Wasapi << Reports::TwoSided << 1 << 2.0 << true;
        QTest::newRow("PulseAudio, given a period either way")
            << SoundSystem::PulseAudio << Reports::TwoSided << 1 << 0.1 << false;
        QTest::newRow("PulseAudio, given PipeWire's quanta")
            << SoundSystem::PulseAudio << Reports::Quantized << 2048 << 0.1 << false;
        QTest::newRow("PipeWire, given a period either way")
            << SoundSystem::PipeWire << Reports::TwoSided << 1 << 0.1 << false;
    }

    void reportsErrAsTheirKindDoes()
    {
        QFETCH(SoundSystem, system);
        QFETCH(Reports, reports);
        QFETCH(int, quantum);
        QFETCH(double, withinMs);
        QFETCH(bool, fits);
        ReportReader reader(Rate, system, T0);
        ReportMaker maker{reports, quantum};
        int strays = 0;
        for (const Clock::time_point t : reportTimes(T0, 30s))
            if (reader.read(maker.at(t)) != ReportReader::Then::Carry)
                ++strays;
        const Clock::time_point now = T0 + 30s;
        const double offMs = std::abs(reader.clock().frameAt(now) - std::chrono::duration<double>(now - T0).count() * Rate)
                             * 1000.0 / Rate;
        QVERIFY(reader.anchored() || strays > 0);
        QVERIFY2((strays == 0 && offMs <= withinMs) == fits,
                 qPrintable(QStringLiteral("%1 strays, the fit %2 ms off").arg(strays).arg(offMs)));
    }

    // The position jumps, by more than a report's error: the reports that
    // follow start a new fit within a few. One that errs within its kind's
    // error is not a jump.
    void aJumpStartsANewFit_data()
    {
        QTest::addColumn<SoundSystem>("system");
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<int>("quantum");
        QTest::addColumn<int>("jumpMs");
        QTest::addColumn<bool>("refit");

        QTest::newRow("PulseAudio, 15 ms on") << SoundSystem::PulseAudio << Reports::Lagging << 1 << 15 << true;
        QTest::newRow("PulseAudio, 15 ms back") << SoundSystem::PulseAudio << Reports::Lagging << 1 << -15 << true;
        QTest::newRow("PulseAudio, 1 ms back") << SoundSystem::PulseAudio << Reports::Lagging << 1 << -1 << false;
        // Of reports that lag by up to a quantum, only some show a clock
        // that moved back by less than one.
        QTest::newRow("PipeWire 2048, 15 ms back") << SoundSystem::PipeWire << Reports::Quantized << 2048 << -15 << true;
        QTest::newRow("PipeWire 2048, 50 ms on") << SoundSystem::PipeWire << Reports::Quantized << 2048 << 50 << true;
        QTest::newRow("WASAPI, 50 ms on") << SoundSystem::Wasapi << Reports::TwoSided << 1 << 50 << true;
        QTest::newRow("WASAPI, 5 ms back") << SoundSystem::Wasapi << Reports::TwoSided << 1 << -5 << false;
    }

    void aJumpStartsANewFit()
    {
        QFETCH(SoundSystem, system);
        QFETCH(Reports, reports);
        QFETCH(int, quantum);
        QFETCH(int, jumpMs);
        QFETCH(bool, refit);
        ReportReader reader(Rate, system, T0);
        ReportMaker maker{reports, quantum};
        for (const Clock::time_point at : reportTimes(T0, 20s))
            QCOMPARE(reader.read(maker.at(at)), ReportReader::Then::Carry);
        Clock::time_point t = T0 + 20s;
        const std::int64_t shift = jumpMs * Rate / 1000;
        int refitAfter = 0;
        for (int i = 1; i <= 20 && !refitAfter; ++i, t += 97ms)
            if (reader.read(maker.at(t, shift)) == ReportReader::Then::Refit)
                refitAfter = i;
        if (!refit) {
            QCOMPARE(refitAfter, 0);
            return;
        }
        QVERIFY(refitAfter > 0);
        // The new fit is where the stream went.
        for (int i = 0; i < 100; ++i, t += 97ms)
            reader.read(maker.at(t, shift));
        const double truth = std::chrono::duration<double>(t - T0).count() * Rate + double(shift);
        const double within = double(framesIn(2ms)) + quantum / 4.0;
        QVERIFY2(std::abs(reader.clock().frameAt(t) - truth) < within, qPrintable(QString::number(reader.clock().frameAt(t) - truth)));
    }

    // A position that stands still while reports come has stalled; a sound
    // system that stops answering may have; a suspended sink is heard on
    // another footing. Each holds the ticks back at once, and the first
    // report that moves again starts a new fit.
    void stallsHoldTicksUntilTheStreamMovesAgain_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a position standing still") << QStringLiteral("still");
        QTest::newRow("no answer") << QStringLiteral("silent");
        QTest::newRow("a suspended sink") << QStringLiteral("suspended");
    }

    void stallsHoldTicksUntilTheStreamMovesAgain()
    {
        QFETCH(QString, how);
        ReportReader reader(Rate, SoundSystem::PulseAudio, T0);
        ReportMaker maker{Reports::Lagging, 1};
        for (const Clock::time_point at : reportTimes(T0, 5s))
            reader.read(maker.at(at));
        QVERIFY(reader.placing());
        Clock::time_point t = T0 + 5s;
        const Clock::time_point stalled = t;
        PositionReport still = maker.at(stalled);
        std::vector<ReportReader::Then> seen;
        if (how == u"suspended")
            seen.push_back(reader.suspend(true));
        for (; t < stalled + 3s; t += 150ms) {
            if (how == u"still") {
                still.at = t;
                seen.push_back(reader.read(still));
            } else if (how == u"silent") {
                seen.push_back(reader.checkAnswered(t));
            } else {
                seen.push_back(reader.read(maker.at(t)));
            }
        }
        // Held once the stall shows, and for as long as it lasts; never
        // taken for a jump.
        const auto held = std::find(seen.begin(), seen.end(), ReportReader::Then::TakeBack);
        QVERIFY(held != seen.end());
        QVERIFY(std::none_of(seen.begin(), seen.end(), [](ReportReader::Then then) { return then == ReportReader::Then::Refit; }));
        QVERIFY(std::all_of(held + 1, seen.end(), [](ReportReader::Then then) { return then == ReportReader::Then::Carry; }));
        QVERIFY(!reader.placing());
        if (how == u"suspended")
            QCOMPARE(reader.suspend(false), ReportReader::Then::Carry);
        QCOMPARE(reader.read(maker.at(t + 100ms)), ReportReader::Then::Refit);
        QVERIFY(reader.placing());
    }

    void servers_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<int>("quantum");
        QTest::newRow("PulseAudio") << Server::PulseAudio << 1;
        QTest::newRow("PipeWire, quantum 256") << Server::PipeWire << 256;
        QTest::newRow("PipeWire, quantum 1024") << Server::PipeWire << 1024;
        QTest::newRow("PipeWire, quantum 2048") << Server::PipeWire << 2048;
        QTest::newRow("WASAPI") << Server::Wasapi << 1;
    }

    // From the first tick on, each is heard when it is due, to the sample
    // apart from the one before, however the server's reports err.
    void everyTickHeardWhenDue_data() { servers_data(); }
    void everyTickHeardWhenDue()
    {
        QFETCH(Server, server);
        QFETCH(int, quantum);
        Rig rig(server, quantum);
        rig.start(T0, 1);
        rig.expect(T0 + 2 * Step, T0 + 60s);
        rig.runUntil(T0 + 60s);
        rig.verifyHeard(2.0);
        QVERIFY(rig.longestQueue <= MaxQueue);
    }

    // At the slowest speed a tick is announced further ahead than anything
    // is queued; it is still heard when due. So is one that waits, or is
    // queued, when the stream fails, if the next stream opens in time: it
    // goes there, on the run's beat, and is heard once.
    void slowestSpeed_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<int>("quantum");
        QTest::addColumn<int>("goneAtMs"); // after the second tick is announced; -1: never
        QTest::addColumn<bool>("secondMayBeLost");
        QTest::newRow("PulseAudio") << Server::PulseAudio << 1 << -1 << false;
        QTest::newRow("PipeWire, quantum 256") << Server::PipeWire << 256 << -1 << false;
        QTest::newRow("PipeWire, quantum 1024") << Server::PipeWire << 1024 << -1 << false;
        QTest::newRow("PipeWire, quantum 2048") << Server::PipeWire << 2048 << -1 << false;
        QTest::newRow("WASAPI") << Server::Wasapi << 1 << -1 << false;
        // It waits for the queue to reach it for most of a second.
        QTest::newRow("PulseAudio, a stream failing while a tick waits") << Server::PulseAudio << 1 << 100 << false;
        QTest::newRow("PulseAudio, a stream failing with a tick queued") << Server::PulseAudio << 1 << 1100 << false;
        // The next stream opens too short a time before the tick for reports
        // that err both ways to anchor the run: the tick is lost rather than
        // put off the beat with every tick after it.
        QTest::newRow("WASAPI, a stream failing just before a tick") << Server::Wasapi << 1 << 1100 << true;
    }

    void slowestSpeed()
    {
        QFETCH(Server, server);
        QFETCH(int, quantum);
        QFETCH(int, goneAtMs);
        QFETCH(bool, secondMayBeLost);
        constexpr auto step = 2333ms;
        Rig rig(server, quantum, step);
        if (goneAtMs >= 0) {
            // The second tick is due six steps in and announced a step
            // before. The sound system is back at once: the next stream
            // opens when the player tries again.
            const Clock::time_point gone = T0 + 5 * step + std::chrono::milliseconds(goneAtMs);
            rig.gone(gone, gone + 1ms);
        }
        rig.start(T0, 1);
        rig.expect(T0 + 2 * step, T0 + 6 * step);
        rig.expect(T0 + 6 * step, T0 + 7 * step, secondMayBeLost);
        rig.expect(T0 + 10 * step, T0 + 120s);
        rig.runUntil(T0 + 120s);
        rig.verifyHeard(2.0);
    }

    // A stop takes back every queued tick due after it; a run started at
    // once has only its own ticks, each on its own beat.
    void stopAndImmediateRestart_data() { servers_data(); }
    void stopAndImmediateRestart()
    {
        QFETCH(Server, server);
        QFETCH(int, quantum);
        Rig rig(server, quantum);
        rig.start(T0, 1);
        const Clock::time_point stop = T0 + 2 * Step + Interval - 150ms; // the second tick is queued by then
        rig.expect(T0 + 2 * Step, stop);
        rig.stop(stop);
        rig.start(stop + 1ms, 2);
        rig.expect(stop + 1ms + 2 * Step, stop + 10s);
        rig.runUntil(stop + 10s);
        rig.verifyHeard(2.0);
    }

    // The server stops taking audio for minutes, answering all along (a
    // suspended sink) or not at all (a frozen server), or it is gone and its
    // stream with it (killed, and started again; a device unplugged): what is
    // queued stays within the horizon; the ticks due meanwhile are never
    // heard, not even late; afterwards ticks are on the beat again, on a new
    // stream where the server read past all it was given.
    void stalledServer_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<int>("quantum");
        QTest::addColumn<bool>("answering");
        QTest::addColumn<bool>("catchesUp"); // afterwards the position is where it would have been
        QTest::addColumn<bool>("announced"); // the server says the sink is suspended
        QTest::addColumn<bool>("gone"); // a new stream afterwards
        // Catching up, its reports then short of what it took by 12 s.
        QTest::addColumn<bool>("losesCount");
        QTest::newRow("PulseAudio, suspended sink") << Server::PulseAudio << 1 << true << false << false << false << false;
        QTest::newRow("PulseAudio, suspended sink, announced")
            << Server::PulseAudio << 1 << true << false << true << false << false;
        QTest::newRow("PulseAudio, frozen") << Server::PulseAudio << 1 << false << false << false << false << false;
        QTest::newRow("PulseAudio, frozen, catching up") << Server::PulseAudio << 1 << false << true << false << false << false;
        QTest::newRow("PulseAudio, gone") << Server::PulseAudio << 1 << false << false << false << true << false;
        QTest::newRow("PipeWire, suspended sink") << Server::PipeWire << 2048 << true << false << false << false << false;
        QTest::newRow("PipeWire, frozen") << Server::PipeWire << 2048 << false << false << false << false << false;
        QTest::newRow("PipeWire, frozen, catching up") << Server::PipeWire << 2048 << false << true << false << false << false;
        QTest::newRow("PipeWire, frozen, catching up, losing count")
            << Server::PipeWire << 2048 << false << true << false << false << true;
        QTest::newRow("WASAPI, frozen") << Server::Wasapi << 1 << false << false << false << false << false;
        QTest::newRow("WASAPI, gone") << Server::Wasapi << 1 << false << false << false << true << false;
    }

    void stalledServer()
    {
        QFETCH(Server, server);
        QFETCH(int, quantum);
        QFETCH(bool, answering);
        QFETCH(bool, catchesUp);
        QFETCH(bool, announced);
        QFETCH(bool, gone);
        QFETCH(bool, losesCount);
        Rig rig(server, quantum);
        // Stalled from 100 ms before the fourth tick: it is queued by then.
        const Clock::time_point from = T0 + 2 * Step + 3 * Interval - 100ms;
        const Clock::time_point to = from + 180s;
        if (gone)
            rig.gone(from, to);
        else
            rig.sound->stall(from, to);
        if (catchesUp)
            rig.sound->jump(to, framesIn(to - from));
        if (losesCount)
            rig.server().losesCount(to, framesIn(12s));
        if (!answering)
            rig.silence(from, to);
        if (announced)
            rig.suspend(from, to);
        rig.start(T0, 1);
        rig.expect(T0 + 2 * Step, from);
        // Ticks are back within a second of the stall's end.
        rig.expect(firstDueAfter(to + 1s), T0 + 300s);
        rig.runUntil(T0 + 300s);
        rig.verifyHeard(2.0);
        QVERIFY2(rig.longestQueue <= MaxQueue, qPrintable(QString::number(rig.longestQueue)));
        QVERIFY(rig.mostPending <= 3);
    }

    // The position jumps (the server skipped, or lost its place): the fit
    // starts again, and the ticks after it are on the beat.
    void jumpOfThePosition_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<qint64>("jumpMs"); // back: the position stands still that long
        QTest::newRow("PulseAudio, half a second on") << Server::PulseAudio << qint64(500);
        QTest::newRow("PulseAudio, 15 ms on") << Server::PulseAudio << qint64(15);
        QTest::newRow("PulseAudio, 15 ms back") << Server::PulseAudio << qint64(-15);
        QTest::newRow("PipeWire, half a second on") << Server::PipeWire << qint64(500);
        QTest::newRow("PipeWire, 15 ms back") << Server::PipeWire << qint64(-15);
        QTest::newRow("WASAPI, two seconds on") << Server::Wasapi << qint64(2000);
    }

    void jumpOfThePosition()
    {
        QFETCH(Server, server);
        QFETCH(qint64, jumpMs);
        Rig rig(server, 1024);
        const Clock::time_point jump = T0 + 2 * Step + 3 * Interval + 500ms;
        if (jumpMs > 0)
            rig.sound->jump(jump, jumpMs * Rate / 1000);
        else
            rig.sound->stall(jump, jump - std::chrono::milliseconds(jumpMs));
        rig.start(T0, 1);
        rig.expect(T0 + 2 * Step, jump);
        // A tick within a second of the jump may be lost; none is heard off the beat.
        rig.expect(firstDueAfter(jump), firstDueAfter(jump + 1s), true);
        rig.expect(firstDueAfter(jump + 1s), T0 + 30s);
        rig.runUntil(T0 + 30s);
        rig.verifyHeard(2.0);
    }

    // A server slow to answer each report (a loaded machine): reports come
    // further apart than the engine asks, so PipeWire's position moves by
    // several quanta from one to the next. Every tick from the second on is
    // heard when due; at the largest quantum, as far off as the report that
    // came nearest the start of a quantum (a fit of reports a quantum wide),
    // rather than by whole quanta.
    void aServerThatAnswersSlowly_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<int>("quantum");
        QTest::addColumn<int>("answerMs");
        QTest::addColumn<double>("withinMs");
        QTest::newRow("PulseAudio, 50 ms") << Server::PulseAudio << 1 << 50 << 2.0;
        QTest::newRow("PulseAudio, 200 ms") << Server::PulseAudio << 1 << 200 << 2.0;
        QTest::newRow("PipeWire 256, 20 ms") << Server::PipeWire << 256 << 20 << 2.0;
        QTest::newRow("PipeWire 256, 100 ms") << Server::PipeWire << 256 << 100 << 2.0;
        QTest::newRow("PipeWire 1024, 50 ms") << Server::PipeWire << 1024 << 50 << 2.0;
        QTest::newRow("PipeWire 2048, 100 ms") << Server::PipeWire << 2048 << 100 << 4.0;
    }

    void aServerThatAnswersSlowly()
    {
        QFETCH(Server, server);
        QFETCH(int, quantum);
        QFETCH(int, answerMs);
        QFETCH(double, withinMs);
        Rig rig(server, quantum);
        rig.server().answerAfter(std::chrono::milliseconds(answerMs));
        rig.start(T0, 1);
        rig.expect(T0 + 2 * Step, T0 + 2 * Step + 1s, true);
        rig.expect(T0 + 2 * Step + Interval, T0 + 30s);
        rig.runUntil(T0 + 30s);
        rig.verifyHeard(withinMs);
    }

    // The player is held up around a tick (by its machine, or the whole
    // program frozen) longer than the 100 ms a WASAPI device used to be given
    // ahead: the device was given enough to play on, and every tick is heard
    // on time. Held up longer than the device was given, it runs dry: that
    // is counted, and the ticks after it are on the beat again, never late.
    void aDeviceRidesOutAStalledPlayer_data()
    {
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<bool>("runsDry");
        QTest::newRow("150 ms") << 150 << false;
        QTest::newRow("250 ms, as the end-to-end test freezes it") << 250 << false;
        QTest::newRow("300 ms, dry for less than a period either way") << 300 << true;
    }

    void aDeviceRidesOutAStalledPlayer()
    {
        QFETCH(int, stallMs);
        QFETCH(bool, runsDry);
        Rig rig(Server::Wasapi);
        // From 150 ms before the second tick, which was announced a step before.
        const Clock::time_point from = T0 + 2 * Step + Interval - 150ms;
        rig.freeze(from, from + std::chrono::milliseconds(stallMs));
        rig.start(T0, 1);
        rig.expect(T0 + 2 * Step, T0 + 20s);
        rig.runUntil(T0 + 20s);
        rig.verifyHeard(2.0);
        QCOMPARE(rig.engine.underruns() > 0, runsDry);
    }

    // A stop with ticks already given to the device far ahead: it is flushed
    // and given again what should remain. A tick due within the stop window
    // after the stop is heard (as late as the device takes to start again);
    // one due after it is not; a run started at once keeps its own beat on
    // the device's new footing.
    void aStopTakesBackWhatADeviceWasGiven_data()
    {
        QTest::addColumn<int>("dueAfterStopUs");
        QTest::addColumn<bool>("heard");
        const int window = int(std::chrono::microseconds(Tuning::StopWindow).count());
        QTest::newRow("just inside the stop window") << window - 1000 << true;
        QTest::newRow("at its edge") << window << true;
        QTest::newRow("just outside") << window + 1000 << false;
    }

    void aStopTakesBackWhatADeviceWasGiven()
    {
        QFETCH(int, dueAfterStopUs);
        QFETCH(bool, heard);
        Rig rig(Server::Wasapi);
        rig.begin(T0, 1);
        // Announced at the shortest notice, a tick and one 200 ms later.
        const Clock::time_point due = T0 + 3s;
        rig.runUntil(due - Tuning::ShortestNotice);
        rig.announce(due);
        rig.announce(due + 200ms);
        const Clock::time_point stop = due - std::chrono::microseconds(dueAfterStopUs);
        rig.stop(stop);
        rig.start(stop + 1ms, 2);
        const Clock::time_point nextRun = stop + 1ms + 2 * Step;
        rig.runUntil(nextRun + 10s);
        rig.verifyTrace();
        QCOMPARE(rig.device().flushes, 1);

        std::vector<double> ticks = rig.sound->ticksHeard(rig.now);
        const double dueMs = msAfterT0(due);
        const auto first = std::find_if(ticks.begin(), ticks.end(), [&](double h) { return h >= dueMs - 10; });
        QVERIFY(first != ticks.end());
        if (heard) {
            // Where it was placed, the fit's error apart, and then the restart late.
            const double late = *first - dueMs;
            QVERIFY2(late >= -2.0 && late <= RestartGap / 1.0ms + 2.0, qPrintable(QString::number(late)));
            ticks.erase(first);
        }
        // The rest are the next run's, each on its beat.
        const auto firstOfNextRun = std::find_if(ticks.begin(), ticks.end(), [&](double h) { return h >= dueMs - 10; });
        QCOMPARE(std::distance(firstOfNextRun, ticks.end()), std::ptrdiff_t(8));
        for (auto it = firstOfNextRun; it != ticks.end(); ++it) {
            const double expected = msAfterT0(nextRun) + double(it - firstOfNextRun) * (Interval / 1.0ms);
            QVERIFY2(std::abs(*it - expected) <= 2.0, qPrintable(QStringLiteral("%1 ms off").arg(*it - expected)));
        }
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
