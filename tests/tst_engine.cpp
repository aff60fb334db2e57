// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TickEngine.h"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <map>
#include <random>

using namespace std::chrono_literals;
using Clock = TickEngine::Clock;

namespace {

constexpr int Rate = 48000;
const Clock::time_point T0 = Clock::time_point(1000s);
// A frame of correction and what the clocks may drift in one interval (of
// the slowest speed), and a frame either way for where the onset falls.
const double MaxIntervalError = (2 + RunSchedule::MaxDrift * 9.332 * Rate) * 1000.0 / Rate;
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

enum class Server {
    PulseAudio, // reports exact but stamped a little late
    PipeWire, // moves in quanta; the latency leaves out two of them
    Wasapi, // reports err either way, a period (10 ms) wide
};

// A sound system's output stream, as the engine sees it through an adapter.
// Frame F is heard at T0 + F / Rate, but for stalls (the position stands
// still while time goes on) and jumps of the position. The server takes
// frames some way ahead of what is heard; what is written over frames it
// has already taken is lost.
class FakeStream
{
public:
    FakeStream(Server server, int quantum) : m_server(server), m_quantum(quantum) {}

    // The position stands still over [from, to): a suspended sink, a frozen server.
    void stall(Clock::time_point from, Clock::time_point to) { m_stalls.push_back({from, to}); }
    // From `at` on the position is `frames` further on, those between never heard.
    void jump(Clock::time_point at, std::int64_t frames) { m_jumps.push_back({at, frames}); }

    ReportError error() const
    {
        switch (m_server) {
        case Server::PulseAudio: return ReportError::Late;
        case Server::PipeWire: return ReportError::Quantum;
        case Server::Wasapi: return ReportError::Both;
        }
        return ReportError::Late;
    }

    // The frame heard at `t`.
    double heard(Clock::time_point t) const
    {
        Clock::duration running = t - T0;
        for (const auto &[from, to] : m_stalls)
            running -= std::max(Clock::duration::zero(), std::min(t, to) - std::min(t, from));
        double frame = std::chrono::duration<double>(running).count() * Rate;
        for (const auto &[at, frames] : m_jumps)
            if (t >= at)
                frame += double(frames);
        return frame;
    }

    // What the server has taken by `t`.
    std::int64_t taken(Clock::time_point t) const
    {
        const double h = heard(t);
        if (m_server == Server::PipeWire)
            return (std::int64_t(std::floor(h / m_quantum)) + 2) * m_quantum;
        return std::int64_t(std::floor(h)) + DeviceLatency;
    }

    TickEngine::Report report(Clock::time_point t)
    {
        switch (m_server) {
        case Server::PulseAudio:
            // True at `t`, stamped when the server answered.
            return {taken(t), double(DeviceLatency), t + std::chrono::microseconds(m_lag(m_random))};
        case Server::PipeWire:
            // The quantum taken at the cycle's start, stamped when asked.
            return {taken(t), 0.0, t};
        case Server::Wasapi:
            return {taken(t), double(DeviceLatency), t + std::chrono::microseconds(m_period(m_random))};
        }
        return {};
    }

    void write(const TickEngine::Write &write, Clock::time_point now)
    {
        if (write.count == 0)
            return;
        const std::int64_t end = write.at + std::int64_t(write.count);
        if (std::size_t(end) > m_audio.size())
            m_audio.resize(std::size_t(end), 0);
        for (std::int64_t f = std::max(write.at, taken(now)); f < end; ++f)
            m_audio[std::size_t(f)] = write.frames[f - write.at];
    }

    // Where each tick written starts, heard or not.
    std::vector<std::int64_t> tickFrames() const
    {
        std::vector<std::int64_t> frames;
        std::size_t quiet = Rate;
        for (std::size_t f = 0; f < m_audio.size(); ++f) {
            if (m_audio[f] != 0 && quiet >= std::size_t(Rate / 10))
                frames.push_back(std::int64_t(f));
            quiet = m_audio[f] ? 0 : quiet + 1;
        }
        return frames;
    }

    // When each tick written was heard, in ms after T0.
    std::vector<double> ticksHeard(Clock::time_point until) const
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
    static constexpr std::int64_t DeviceLatency = Rate / 20;

    // When frame `frame` is heard; never for a frame jumped over.
    std::optional<Clock::time_point> heardAt(double frame) const
    {
        Clock::time_point lo = T0, hi = T0 + 3600s;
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
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_stalls;
    std::vector<std::pair<Clock::time_point, std::int64_t>> m_jumps;
    std::vector<std::int16_t> m_audio; // what was played, by frame
    std::mt19937 m_random{3};
    std::uniform_int_distribution<int> m_lag{0, 2000};
    std::uniform_int_distribution<int> m_period{-5000, 5000};
};

// The engine as the player drives it: the run's commands, the reports of a
// fake stream, and what it writes into that stream, on a simulated clock.
class Rig
{
public:
    explicit Rig(Server server, int quantum = 1024, Clock::duration step = Step)
        : stream(server, quantum), m_step(step), m_interval(4 * step)
    {
        engine.opened(Rate, stream.error(), now);
        engine.setTrace([this](const TickEngine::Traced &tick) {
            QCOMPARE(tick.rate, Rate);
            if (tick.placed)
                m_traced[tick.due] = tick.frame;
            else if (const auto it = m_traced.find(tick.due); it != m_traced.end() && it->second == tick.frame)
                m_traced.erase(it);
        });
    }

    // A run starts at `at`; its ticks are announced a step ahead.
    void start(Clock::time_point at, std::uint64_t run)
    {
        runUntil(at);
        engine.begin(run);
        m_run = run;
        m_nextDue = at + 2 * m_step;
    }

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

    void runUntil(Clock::time_point end)
    {
        while (now < end) {
            Clock::time_point next = std::min({end, now + 50ms, engine.nextServiceAt()});
            if (m_run)
                next = std::min(next, m_nextDue - m_step);
            now = std::max(next, now + 1ms);
            if (m_run && now >= m_nextDue - m_step) {
                engine.play(Click, ClickRate, m_nextDue, m_run);
                m_nextDue += m_interval;
            }
            if (m_suspension) {
                const bool suspended = now >= m_suspension->first && now < m_suspension->second;
                if (suspended != m_suspended)
                    engine.suspended(m_suspended = suspended);
            }
            const bool answering = std::none_of(m_silences.begin(), m_silences.end(),
                                                [&](const auto &s) { return now >= s.first && now < s.second; });
            if (engine.reportDue(now) && answering)
                engine.report(stream.report(now));
            stream.write(engine.service(now), now);
            const StreamQueue &queue = engine.queue();
            longestQueue = std::max(longestQueue, queue.end() - queue.begin());
            mostPending = std::max(mostPending, engine.pendingCount());
        }
    }

    // Every tick heard was due, within `withinMs`, and every tick expected
    // was heard; consecutive ticks of a run are an interval apart to within
    // what the schedule may correct in one interval.
    void verifyHeard(double withinMs)
    {
        const std::vector<double> heard = stream.ticksHeard(now);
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
    // stream holds a tick.
    void verifyTrace()
    {
        std::vector<std::int64_t> traced;
        for (const auto &[due, frame] : m_traced)
            traced.push_back(frame);
        QCOMPARE(traced, stream.tickFrames());
    }

    TickEngine engine{7};
    FakeStream stream;
    Clock::time_point now = T0;
    std::int64_t longestQueue = 0;
    std::size_t mostPending = 0;

private:
    Clock::duration m_step;
    Clock::duration m_interval;
    std::uint64_t m_run = 0;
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
    std::map<Clock::time_point, std::int64_t> m_traced; // the frame of each tick on the stream, by due time
};

// Nothing is ever queued further than the horizon past what the server took.
const std::int64_t MaxQueue =
    std::chrono::duration_cast<std::chrono::milliseconds>(TickEngine::Horizon).count() * Rate / 1000 + Rate / 10;

} // namespace

Q_DECLARE_METATYPE(Server)

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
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
    // is queued; it is still heard when due.
    void slowestSpeed_data() { servers_data(); }
    void slowestSpeed()
    {
        QFETCH(Server, server);
        QFETCH(int, quantum);
        constexpr auto step = 2333ms;
        Rig rig(server, quantum, step);
        rig.start(T0, 1);
        rig.expect(T0 + 2 * step, T0 + 120s);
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
    // suspended sink) or not at all (a frozen server): what is queued stays
    // within the horizon; the ticks due meanwhile are never heard, not even
    // late; afterwards ticks are on the beat again.
    void stalledServer_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<int>("quantum");
        QTest::addColumn<bool>("answering");
        QTest::addColumn<bool>("catchesUp"); // afterwards the position is where it would have been
        QTest::addColumn<bool>("announced"); // the server says the sink is suspended
        QTest::newRow("PulseAudio, suspended sink") << Server::PulseAudio << 1 << true << false << false;
        QTest::newRow("PulseAudio, suspended sink, announced") << Server::PulseAudio << 1 << true << false << true;
        QTest::newRow("PulseAudio, frozen") << Server::PulseAudio << 1 << false << false << false;
        QTest::newRow("PulseAudio, frozen, catching up") << Server::PulseAudio << 1 << false << true << false;
        QTest::newRow("PipeWire, suspended sink") << Server::PipeWire << 2048 << true << false << false;
        QTest::newRow("PipeWire, frozen") << Server::PipeWire << 2048 << false << false << false;
        QTest::newRow("PipeWire, frozen, catching up") << Server::PipeWire << 2048 << false << true << false;
        QTest::newRow("WASAPI, frozen") << Server::Wasapi << 1 << false << false << false;
    }

    void stalledServer()
    {
        QFETCH(Server, server);
        QFETCH(int, quantum);
        QFETCH(bool, answering);
        QFETCH(bool, catchesUp);
        QFETCH(bool, announced);
        Rig rig(server, quantum);
        // Stalled from 100 ms before the fourth tick: it is queued by then.
        const Clock::time_point from = T0 + 2 * Step + 3 * Interval - 100ms;
        const Clock::time_point to = from + 180s;
        rig.stream.stall(from, to);
        if (catchesUp)
            rig.stream.jump(to, std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count() * Rate / 1000);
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
            rig.stream.jump(jump, jumpMs * Rate / 1000);
        else
            rig.stream.stall(jump, jump - std::chrono::milliseconds(jumpMs));
        rig.start(T0, 1);
        rig.expect(T0 + 2 * Step, jump);
        // A tick within a second of the jump may be lost; none is heard off the beat.
        rig.expect(firstDueAfter(jump), firstDueAfter(jump + 1s), true);
        rig.expect(firstDueAfter(jump + 1s), T0 + 30s);
        rig.runUntil(T0 + 30s);
        rig.verifyHeard(2.0);
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
