// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Timer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

class TestTimer : public QObject
{
    Q_OBJECT

private slots:
    // A new timer is enabled but has interval 0, and a zero interval fires nothing for the 200 ms
    // wait.
    void designedStateIsSilent()
    {
        Timer timer;
        QVERIFY(timer.isEnabled());
        QCOMPARE(timer.interval(), 0);
        QSignalSpy fired(&timer, &Timer::timeout);
        QVERIFY(!fired.wait(200));
    }

    void firesEveryIntervalWhileEnabled()
    {
        Timer timer;
        QSignalSpy fired(&timer, &Timer::timeout);
        timer.setInterval(20);
        // At least three timeouts must arrive within 5 s. After disabling, the count must stay
        // frozen through 100 ms.
        QTRY_VERIFY_WITH_TIMEOUT(fired.size() >= 3, 5000);
        timer.setEnabled(false);
        const auto count = fired.size();
        QTest::qWait(100);
        QCOMPARE(fired.size(), count);
    }

    void zeroIntervalSilencesAnEnabledTimer()
    {
        Timer timer;
        QSignalSpy fired(&timer, &Timer::timeout);
        timer.setInterval(30);
        // A zero interval stops the firing while the enabled flag stays true.
        timer.setInterval(0);
        QVERIFY(timer.isEnabled());
        QVERIFY(!fired.wait(200));
    }

    void disabledTimerKeepsItsInterval()
    {
        Timer timer;
        QSignalSpy fired(&timer, &Timer::timeout);
        timer.setEnabled(false);
        // The interval is stored while the timer is disabled, and the timer fires only once it is
        // enabled again.
        timer.setInterval(20);
        QCOMPARE(timer.interval(), 20);
        QVERIFY(!fired.wait(200));
        timer.setEnabled(true);
        QVERIFY(fired.wait(5000));
    }

    // Re-arming must start the countdown afresh, not keep the old deadline.
    void newIntervalStartsAFreshCountdown()
    {
        Timer timer;
        QSignalSpy fired(&timer, &Timer::timeout);
        timer.setInterval(150);
        // By this point 100 ms of the 150 ms countdown have passed. Keeping the old deadline would
        // fire about 50 ms after re-arming, whereas 140 ms leaves 10 ms of slack for timer jitter.
        QTest::qWait(100);
        QElapsedTimer clock;
        clock.start();
        timer.setInterval(150);
        QVERIFY(fired.wait(5000));
        QVERIFY2(clock.elapsed() >= 140, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestTimer)
#include "tst_timer.moc"
