// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PendulumCycle.h"
#include "StepSchedule.h"

#include <QTest>

using namespace std::chrono_literals;

class TestCycle : public QObject
{
    Q_OBJECT

private slots:
    // Speed n is n/3 s per step, e.g. speed 2 is 0.667 s, 667 ms, and speed 7 is 2.333 s, 2333 ms.
    void stepLengths_data()
    {
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("milliseconds");
        const int expected[] = {333, 667, 1000, 1333, 1667, 2000, 2333};
        for (int speed = 1; speed <= 7; ++speed)
            QTest::addRow("speed %d", speed) << speed << expected[speed - 1];
    }

    void stepLengths()
    {
        QFETCH(int, speed);
        QFETCH(int, milliseconds);
        // `speed / 3.0` divides in floating point; integer division would turn speeds 1 and 2 into
        // 0 s.
        QCOMPARE(PendulumCycle::stepMilliseconds(speed / 3.0), milliseconds); // as the run reads the scroll bar
    }

    // Halves go to the even millisecond: 0.5 → 0, 1.5 → 2, 2.5 → 2, while anything just above a
    // half, as 2.51, rounds up to 3.
    void halfMillisecondsRoundToEven_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("milliseconds");
        QTest::newRow("0.5 ms") << 0.0005 << 0;
        QTest::newRow("1.5 ms") << 0.0015 << 2;
        QTest::newRow("2.5 ms") << 0.0025 << 2;
        QTest::newRow("just over") << 0.00251 << 3;
    }

    void halfMillisecondsRoundToEven()
    {
        QFETCH(double, seconds);
        QFETCH(int, milliseconds);
        QCOMPARE(PendulumCycle::stepMilliseconds(seconds), milliseconds);
    }

    // Collects each step's left position and the 1-based numbers of the steps that tick: the ticks
    // fall at steps 3 and 7, the far ends 4200 and 480, and the cycle starts at the rest position.
    void cycleSwingsFurtherLeftAndTicksAtBothEnds()
    {
        QList<int> lefts;
        QList<int> ticks;
        for (std::size_t i = 0; i < PendulumCycle::Steps.size(); ++i) {
            lefts << PendulumCycle::Steps[i].left;
            if (PendulumCycle::Steps[i].tick)
                ticks << int(i) + 1;
        }
        QCOMPARE(lefts, (QList<int>{2400, 3600, 4200, 3600, 2400, 1200, 480, 1200}));
        QCOMPARE(ticks, (QList<int>{3, 7}));
        QCOMPARE(PendulumCycle::Steps.front().left, PendulumCycle::RestLeft);
    }

    // A step that begins late must not push back the steps after it.
    void lateStepsDoNotDelayTheBeat()
    {
        // The start lies one hour past the clock's epoch, well away from it.
        const auto t0 = StepSchedule::Clock::time_point{} + 1h;
        StepSchedule schedule;
        schedule.start(t0);
        for (int step = 1; step <= 200; ++step) {
            // Each wake-up is 0 to 6 ms late, yet after 200 steps the next one is due exactly 200
            // × 333 ms = 66.6 s after the start, so lateness never adds up.
            const auto lateBy = std::chrono::milliseconds(step % 7); // each wake-up a little late
            schedule.advance(333, schedule.due() + lateBy);
        }
        QCOMPARE(schedule.due(), t0 + 200 * 333ms);
    }

    void timeLeftNeverEndsEarlyAndIsNeverNegative()
    {
        const auto t0 = StepSchedule::Clock::time_point{} + 1h;
        StepSchedule schedule;
        schedule.start(t0);
        schedule.advance(333, t0);
        // After one advance from t0 the step is due at t0 + 333 ms. The time left rounds up: 232.6
        // and 232.4 ms both give 233, 0.1 ms gives 1, and a time already past gives 0.
        QCOMPARE(schedule.millisecondsUntilDue(t0), 333);
        QCOMPARE(schedule.millisecondsUntilDue(t0 + 100ms + 400us), 233);
        QCOMPARE(schedule.millisecondsUntilDue(t0 + 100ms + 600us), 233);
        QCOMPARE(schedule.millisecondsUntilDue(t0 + 332ms + 900us), 1);
        QCOMPARE(schedule.millisecondsUntilDue(t0 + 400ms), 0);
    }

    void aRunThatFellAStepBehindStartsAfresh()
    {
        const auto t0 = StepSchedule::Clock::time_point{} + 1h;
        StepSchedule schedule;
        schedule.start(t0);
        // Ten seconds is more than a step behind, so the next step is due at once, on waking,
        // instead of at t0 + 333 ms; the step after that counts from there.
        const auto wokeAt = t0 + 10s; // the machine slept
        schedule.advance(333, wokeAt);
        QCOMPARE(schedule.due(), wokeAt);
        schedule.advance(333, wokeAt);
        QCOMPARE(schedule.due(), wokeAt + 333ms);
    }
};

QTEST_APPLESS_MAIN(TestCycle)
#include "tst_cycle.moc"
