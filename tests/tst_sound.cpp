// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "AudioClock.h"
#include "Click.h"
#include "Placement.h"
#include "ReportCadence.h"
#include "Resample.h"
#include "RunSchedule.h"
#include "StreamQueue.h"
#include "Tuning.h"

#include <QTest>
#include <cmath>
#include <numbers>
#include <random>

using namespace std::chrono_literals;
using Clock = AudioClock::Clock;

namespace {

constexpr int Rate = 48000;
const Clock::time_point T0 = Clock::time_point(1000s);

std::int64_t frames(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count() * Rate / 1'000'000;
}

// A stream whose frame F is truly heard at T0 + F / Rate + `offset`, as the
// sound server reports it every ~100 ms: exactly (PulseAudio), or only as
// fine as a quantum, stamped when it answered (PipeWire's pulse server).
struct Server
{
    int quantum = 1;
    std::mt19937 random{7};

    void report(AudioClock &clock, Clock::time_point at)
    {
        const std::int64_t truth = frames(at - T0);
        clock.addReport(at, double(truth - truth % quantum));
    }

    // Reports at irregular times, `gap` apart on average, as the player asks
    // for them: every 5 ms while a stream starts, then every 100 ms.
    void reportFor(AudioClock &clock, Clock::time_point from, Clock::duration span, int gap = 100)
    {
        std::uniform_int_distribution<int> gapUs(gap * 500, gap * 1500);
        for (Clock::time_point at = from; at < from + span; at += std::chrono::microseconds(gapUs(random)))
            report(clock, at);
    }
};

const double MaxCorrection = std::ceil(1 + Tuning::MaxDrift * 1.332 * Rate);

std::vector<std::int16_t> click(std::size_t length, std::int16_t value = 1000)
{
    return std::vector<std::int16_t>(length, value);
}

} // namespace

class TestSound : public QObject
{
    Q_OBJECT

private slots:
    // Each fit finds the frame heard now from reports that err as its sound
    // system's do; the envelope would be a period off on two-sided reports.
    void fitFollowsHowReportsErr_data()
    {
        QTest::addColumn<int>("error"); // ReportError
        QTest::addColumn<bool>("twoSided"); // reports err by up to 10 ms either way; else lag by up to 10 ms
        QTest::addColumn<double>("minMs"); // how far off the fit may be, at least
        QTest::addColumn<double>("maxMs"); // and at most

        QTest::newRow("lagging reports, envelope") << int(ReportError::Late) << false << 0.0 << 0.5;
        QTest::newRow("lagging reports, quantum envelope") << int(ReportError::Quantum) << false << 0.0 << 0.5;
        QTest::newRow("two-sided reports, median") << int(ReportError::Both) << true << 0.0 << 2.0;
        QTest::newRow("two-sided reports, envelope") << int(ReportError::Late) << true << 8.0 << 10.0;
    }

    void fitFollowsHowReportsErr()
    {
        QFETCH(int, error);
        QFETCH(bool, twoSided);
        QFETCH(double, minMs);
        QFETCH(double, maxMs);
        AudioClock clock(Rate, ReportError(error));
        std::mt19937 random(11);
        std::uniform_real_distribution<double> err(-0.010, twoSided ? 0.010 : 0.0);
        for (int i = 0; i < 200; ++i) {
            const Clock::time_point at = T0 + i * 100ms;
            clock.addReport(at, double(frames(at - T0)) + err(random) * Rate);
        }
        const Clock::time_point now = T0 + 20s;
        const double offMs = std::abs(clock.frameAt(now) - double(frames(now - T0))) * 1000.0 / Rate;
        QVERIFY2(offMs >= minMs && offMs <= maxMs, qPrintable(QString::number(offMs)));
    }

    // The run's ticks land on the true frame of their due time, four steps
    // apart to the sample, whatever the reports are like.
    void scheduleFollowsTheAudioClock_data()
    {
        QTest::addColumn<int>("quantum");
        QTest::addColumn<int>("staleAfter"); // reports stop after this many ticks; 0: never
        QTest::addColumn<double>("anchorTolerance"); // frames

        const double band = Tuning::Deadband * Rate;
        QTest::newRow("exact reports") << 1 << 0 << 1.0;
        QTest::newRow("quantum 1024") << 1024 << 0 << 1024 / 8.0 + band;
        QTest::newRow("quantum 2048") << 2048 << 0 << 2048 / 8.0 + band;
        QTest::newRow("stale reports") << 1 << 3 << 1.0;
        QTest::newRow("stale, jittered reports") << 2048 << 3 << 2048 / 8.0 + band;
    }

    void scheduleFollowsTheAudioClock()
    {
        QFETCH(int, quantum);
        QFETCH(int, staleAfter);
        QFETCH(double, anchorTolerance);

        Server server{quantum};
        AudioClock clock(Rate, ReportError::Late);
        RunSchedule schedule;
        Clock::time_point now = T0 + 333ms;
        server.reportFor(clock, T0, 300ms, 5);
        server.reportFor(clock, T0 + 300ms, 33ms);
        const std::int64_t nominal = frames(1332ms);
        std::int64_t previous = 0;
        for (int tick = 0; tick < 40; ++tick) {
            const Clock::time_point due = now + 333ms;
            const std::int64_t frame = schedule.frameFor(due, clock);
            QVERIFY2(std::abs(double(frame - frames(due - T0))) <= anchorTolerance + 1,
                     qPrintable(QStringLiteral("tick %1 is %2 frames off").arg(tick).arg(frame - frames(due - T0))));
            if (tick > 0) {
                // Exact to the sample, but for a frame of correction and what
                // the clocks can drift in one interval.
                QVERIFY2(std::abs(frame - previous - nominal) <= MaxCorrection + 1,
                         qPrintable(QStringLiteral("interval %1 frames").arg(frame - previous)));
            }
            previous = frame;
            if (!staleAfter || tick < staleAfter)
                server.reportFor(clock, now, 1332ms);
            now += 1332ms;
        }
    }

    // A fit that moves a little (its own error) moves the schedule only a
    // little per tick, so the beat stays even; one that moves by more than a
    // few milliseconds (the stream's clock itself moved) anchors it again.
    void aJumpInTheReports_data()
    {
        QTest::addColumn<int>("jump"); // frames
        QTest::addColumn<bool>("reanchored");
        QTest::newRow("2 ms, followed slowly") << 96 << false;
        QTest::newRow("20 ms, anchored again") << 960 << true;
        QTest::newRow("20 ms back, anchored again") << -960 << true;
    }

    void aJumpInTheReports()
    {
        QFETCH(int, jump);
        QFETCH(bool, reanchored);
        AudioClock clock(Rate, ReportError::Both); // the median follows a jump back as well
        Server server;
        server.reportFor(clock, T0, 2s);
        RunSchedule schedule;
        const std::int64_t first = schedule.frameFor(T0 + 2s, clock);
        for (int i = 0; i < 80; ++i)
            clock.addReport(T0 + 2s + i * 10ms, double(frames(2s + i * 10ms) + jump));
        const std::int64_t moved = schedule.frameFor(T0 + 2s + 1332ms, clock) - first - frames(1332ms);
        if (reanchored)
            QVERIFY2(std::abs(moved - jump) <= 1, qPrintable(QString::number(moved)));
        else
            QVERIFY2(moved * jump > 0 && std::abs(moved) <= MaxCorrection, qPrintable(QString::number(moved)));
    }

    // A sound card 30 ppm fast: after an hour the ticks still fall on the
    // frames heard at their due times on the steady clock.
    void aDriftingSoundCardNeverDriftsFromTheBeat()
    {
        AudioClock clock(Rate, ReportError::Late);
        RunSchedule schedule;
        const double speed = 1 + 30e-6;
        const auto heard = [&](Clock::time_point t) { return std::chrono::duration<double>(t - T0).count() * Rate * speed; };
        double worst = 0;
        for (int tick = 0; tick < 2700; ++tick) {
            const Clock::time_point due = T0 + tick * 1332ms;
            for (int i = 0; i < 13; ++i)
                clock.addReport(due - 1332ms + i * 100ms, heard(due - 1332ms + i * 100ms));
            if (tick >= 100)
                worst = std::max(worst, std::abs(schedule.frameFor(due, clock) - heard(due)));
            else
                schedule.frameFor(due, clock);
        }
        QVERIFY2(worst < Tuning::Deadband * Rate + MaxCorrection, qPrintable(QString::number(worst)));
    }

    void queueWritesSilenceAndTicks()
    {
        StreamQueue queue(100);
        queue.extendTo(150);
        StreamQueue::Write w = queue.flush();
        QCOMPARE(w.at, 100);
        QCOMPARE(w.count, 50u);
        QVERIFY(std::all_of(w.frames, w.frames + w.count, [](std::int16_t f) { return f == 0; }));
        QCOMPARE(queue.flush().count, 0u); // nothing new

        // Beyond the end: the gap goes out as silence, with the tick after it.
        queue.put(200, click(10), T0, 1);
        w = queue.flush();
        QCOMPARE(w.at, 150);
        QCOMPARE(w.count, 60u);
        QCOMPARE(w.frames[49], 0);
        QCOMPARE(w.frames[50], 1000);
        QCOMPARE(queue.end(), 210);

        // Over queued audio: the tick and everything after it go out again,
        // with the silence added since.
        queue.extendTo(300);
        queue.put(160, click(5, 7), T0, 1);
        w = queue.flush();
        QCOMPARE(w.at, 160);
        QCOMPARE(w.count, 140u);
        QCOMPARE(w.frames[0], 7);
        QCOMPARE(w.frames[40], 1000); // the tick at 200 is sent again
        QCOMPARE(w.frames[139], 0);
    }

    void cancelSilencesOnlyTicksDueAfterTheStopThatCanStillBeTaken()
    {
        StreamQueue queue;
        queue.extendTo(1000);
        queue.put(100, click(10), T0 + 1s, 1); // due before the stop
        queue.put(300, click(10), T0 + 3s, 1); // after it, but already taken by the server
        queue.put(600, click(10), T0 + 4s, 1);
        queue.put(800, click(10), T0 + 5s, 1);
        queue.flush();

        const std::vector<StreamQueue::Tick> cancelled = queue.cancel(T0 + 2s, 500);
        QCOMPARE(cancelled.size(), 2u);
        const StreamQueue::Write w = queue.flush();
        QCOMPARE(w.at, 600);
        QCOMPARE(w.count, 400u);
        QVERIFY(std::all_of(w.frames, w.frames + w.count, [](std::int16_t f) { return f == 0; }));
        QCOMPARE(queue.ticks().size(), 2u);
        QCOMPARE(queue.ticks()[0].frame, 100);
        QCOMPARE(queue.ticks()[1].frame, 300);
        QVERIFY(queue.cancel(T0 + 2s, 500).empty()); // nothing left to cancel
        QCOMPARE(queue.flush().count, 0u);
    }

    void forgetKeepsWhatFollows()
    {
        StreamQueue queue;
        queue.extendTo(100);
        queue.put(50, click(10), T0, 1);
        queue.forget(60);
        QVERIFY(queue.ticks().empty()); // played out
        QCOMPARE(queue.flush().at, 60); // what was taken is never sent
        queue.forget(55); // going back changes nothing
        queue.put(70, click(5, 3), T0, 2);
        StreamQueue::Write w = queue.flush();
        QCOMPARE(w.at, 70);
        QCOMPARE(w.count, 30u);
        QCOMPARE(w.frames[0], 3);
        queue.put(20, click(50, 9), T0, 2); // partly before what is kept
        w = queue.flush();
        QCOMPARE(w.at, 60);
        QCOMPARE(w.frames[0], 9);
        QCOMPARE(w.frames[9], 9);
        QCOMPARE(w.frames[10], 3);

        // Taken far past the end: no silence is owed for the gap.
        queue.forget(100'000);
        QVERIFY(queue.ticks().empty());
        queue.extendTo(100'050);
        w = queue.flush();
        QCOMPARE(w.at, 100'000);
        QCOMPARE(w.count, 50u);
    }

    // A device that takes audio only at its end is handed the queue a little
    // at a time: a tick beyond what it was given goes with the rest; one
    // over what it was given calls for a flush, after which everything from
    // where it dropped goes again, the tick and what followed it included.
    void queueHandsOverALittleAtATime()
    {
        StreamQueue queue;
        queue.extendTo(1000);
        StreamQueue::Write w = queue.flush(300);
        QCOMPARE(w.at, 0);
        QCOMPARE(w.count, 300u);
        QCOMPARE(queue.sent(), 300);

        queue.put(500, click(10), T0, 1);
        QVERIFY(!queue.rewritten());
        w = queue.flush(600);
        QCOMPARE(w.at, 300);
        QCOMPARE(w.count, 300u);
        QCOMPARE(w.frames[200], 1000);

        queue.put(400, click(10, 7), T0, 1);
        QVERIFY(queue.rewritten());
        queue.resend(350);
        QVERIFY(!queue.rewritten());
        w = queue.flush(700);
        QCOMPARE(w.at, 350);
        QCOMPARE(w.count, 350u);
        QCOMPARE(w.frames[49], 0);
        QCOMPARE(w.frames[50], 7);
        QCOMPARE(w.frames[150], 1000);

        // A cancelled tick the device holds calls for a flush too.
        QCOMPARE(queue.cancel(T0 - 1s, 0).size(), 2u);
        QVERIFY(queue.rewritten());
    }

    // Reports come every few milliseconds while a fit starts, until there
    // are enough to anchor a run (or the warm-up has gone on too long);
    // then at irregular times, so that they fall at every phase of the
    // sound system's own period. Whether one is due only changes once it
    // has been asked for.
    void reportCadence_data()
    {
        QTest::addColumn<int>("sinceWarmUpMs");
        QTest::addColumn<bool>("anchored");
        QTest::addColumn<bool>("warm");
        QTest::addColumn<bool>("spreadWarmup"); // where reports err both ways
        QTest::newRow("starting") << 0 << false << false << false;
        QTest::newRow("starting, reports that err both ways") << 0 << false << false << true;
        QTest::newRow("anchored within the warm-up") << 100 << true << false << false;
        QTest::newRow("anchored after it") << 300 << true << true << false;
        QTest::newRow("anchored after it, reports that err both ways") << 300 << true << true << true;
        QTest::newRow("not anchored after it") << 500 << false << false << false;
        QTest::newRow("not anchored for too long") << 2000 << false << true << false;
    }

    void reportCadence()
    {
        QFETCH(int, sinceWarmUpMs);
        QFETCH(bool, anchored);
        QFETCH(bool, warm);
        QFETCH(bool, spreadWarmup);
        ReportCadence cadence(T0, 1, spreadWarmup);
        QVERIFY(cadence.due(T0));
        const Clock::time_point now = T0 + std::chrono::milliseconds(sinceWarmUpMs);
        QVERIFY(cadence.due(now));
        QVERIFY(cadence.due(now)); // asking whether is not asking
        std::vector<Clock::duration> spacings;
        for (int i = 0; i < 200; ++i) {
            cadence.asked(now, anchored);
            QVERIFY(!cadence.due(now));
            spacings.push_back(cadence.next() - now);
        }
        const auto [shortest, longest] = std::minmax_element(spacings.begin(), spacings.end());
        if (!warm && !spreadWarmup) {
            QCOMPARE(*shortest, Clock::duration(Tuning::WarmupSpacing));
            QCOMPARE(*longest, Clock::duration(Tuning::WarmupSpacing));
            return;
        }
        if (!warm) {
            // At every phase of a period, not locked to some of them.
            const Clock::duration spacing = Tuning::WarmupSpacing;
            QVERIFY(*shortest >= spacing / 2 && *longest < spacing * 3 / 2);
            QVERIFY(*shortest < spacing * 6 / 10 && *longest > spacing * 14 / 10);
            return;
        }
        QVERIFY(*shortest >= Tuning::ReportSpacing / 2 && *longest < Tuning::LongestReportGap);
        QVERIFY(*shortest < Tuning::ReportSpacing * 6 / 10 && *longest > Tuning::ReportSpacing * 14 / 10);
        cadence.warmUp(now + 1s);
        QVERIFY(cadence.due(now + 1s));
    }

    // What becomes of a tick that waits, by how many reports there are and
    // how near it is: with too few it waits while it can, then is lost;
    // with enough to place but not to anchor a run it is written once near;
    // beyond the horizon it waits; only just missed, it is written late at
    // the first frame the stream can still take; missed by more, dropped.
    void aWaitingTick_data()
    {
        QTest::addColumn<int>("reports");
        QTest::addColumn<int>("dueInMs");
        QTest::addColumn<int>("givenAheadMs"); // a device was given this far ahead; 0: written over at will
        QTest::addColumn<int>("verdict"); // Placing::Verdict
        QTest::addColumn<int>("atMs"); // for Write: where the click's attack is heard
        QTest::addColumn<int>("attack"); // frames into the click

        const int earliest = int((Tuning::Pulse::DeviceLatency + Tuning::Guard) / 1ms);
        QTest::newRow("too few reports, far") << 4 << 1000 << 0 << int(Placing::Wait) << 0 << 0;
        QTest::newRow("too few reports, near") << 4 << 100 << 0 << int(Placing::Drop) << 0 << 0;
        QTest::newRow("not anchored, far") << 12 << 1000 << 0 << int(Placing::Wait) << 0 << 0;
        QTest::newRow("not anchored, near") << 12 << 100 << 0 << int(Placing::Write) << 100 << 0;
        QTest::newRow("anchored") << 30 << 1000 << 0 << int(Placing::Write) << 1000 << 0;
        QTest::newRow("anchored, the attack 6.6 ms in") << 30 << 1000 << 0 << int(Placing::Write) << 1000 << 317;
        QTest::newRow("beyond the horizon") << 30 << 2000 << 0 << int(Placing::Wait) << 0 << 0;
        QTest::newRow("just missed: late") << 30 << earliest - 10 << 0 << int(Placing::Write) << earliest << 0;
        QTest::newRow("missed by more than the late limit") << 30 << earliest - 30 << 0 << int(Placing::Drop) << 0 << 0;
        QTest::newRow("given to a device, just") << 30 << 300 << 310 << int(Placing::Write) << 310 << 0;
        QTest::newRow("given to a device long before") << 30 << 300 << 400 << int(Placing::Drop) << 0 << 0;
    }

    void aWaitingTick()
    {
        QFETCH(int, reports);
        QFETCH(int, dueInMs);
        QFETCH(int, givenAheadMs);
        QFETCH(int, verdict);
        QFETCH(int, atMs);
        QFETCH(int, attack);
        AudioClock clock(Rate, ReportError::Late);
        const Clock::time_point now = T0 + 10s;
        for (int i = reports; i > 0; --i)
            clock.addReport(now - i * 100ms, double(frames(10s - i * 100ms)));
        const auto at = [&](int ms) { return frames(10s) + frames(std::chrono::milliseconds(ms)); };
        const Reach reach{Rate, clock.frameAt(now), at(int(Tuning::Pulse::DeviceLatency / 1ms)),
                          double(frames(Tuning::Pulse::DeviceLatency)), givenAheadMs ? at(givenAheadMs) : 0};
        RunSchedule schedule;
        const Click click{std::vector<std::int16_t>(1000), attack};
        const Placing placing =
            placeTick(now + std::chrono::milliseconds(dueInMs), now, clock, Tuning::AnchorReports, false, click, reach,
                      schedule);
        QCOMPARE(int(placing.verdict), verdict);
        // The click starts where its attack is heard on time.
        const std::int64_t first = at(atMs) - attack;
        if (verdict == Placing::Write)
            QVERIFY2(std::abs(placing.frame - first) <= 1, qPrintable(QString::number(placing.frame - first)));
    }

    // Where a listener hears a click: where its envelope first reaches a
    // fifth of its peak, however it rises before.
    void clickAttack_data()
    {
        QTest::addColumn<QList<int>>("samples");
        QTest::addColumn<int>("attack");
        QTest::newRow("at once") << QList<int>{10000, -5000, 2000} << 0;
        QTest::newRow("a fifth of the peak, either sign") << QList<int>{0, 100, -1999, 2000, -6000, 10000, 0} << 3;
        QTest::newRow("quiet before, then a swell") << QList<int>{5, -5, 10, 1999, 1500, 2500, 10000} << 5;
        QTest::newRow("silence") << QList<int>{0, 0, 0} << 0;
    }

    void clickAttack()
    {
        QFETCH(QList<int>, samples);
        QFETCH(int, attack);
        const std::vector<std::int16_t> click(samples.begin(), samples.end());
        QCOMPARE(attackOf(click), std::int64_t(attack));
    }

    void resampleKeepsTheSound_data()
    {
        QTest::addColumn<int>("to");
        QTest::newRow("same rate") << 22050;
        QTest::newRow("44.1 kHz") << 44100;
        QTest::newRow("48 kHz") << 48000;
    }

    void resampleKeepsTheSound()
    {
        QFETCH(int, to);
        constexpr int from = 22050;
        constexpr double hz = 500;
        std::vector<std::int16_t> tone(from / 10);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = std::int16_t(std::lround(20000 * std::sin(2 * std::numbers::pi * hz * double(i) / from)));
        const std::vector<std::int16_t> out = resample(tone, from, to);
        QCOMPARE(out.size(), std::size_t(std::ceil(double(tone.size()) * to / from)));
        // Away from the edges the tone is the same tone at the new rate.
        double worst = 0;
        for (std::size_t n = out.size() / 4; n < out.size() * 3 / 4; ++n) {
            const double expected = 20000 * std::sin(2 * std::numbers::pi * hz * double(n) / to);
            worst = std::max(worst, std::abs(out[n] - expected));
        }
        QVERIFY2(worst < 200, qPrintable(QString::number(worst)));
    }
};

QTEST_GUILESS_MAIN(TestSound)
#include "tst_sound.moc"
