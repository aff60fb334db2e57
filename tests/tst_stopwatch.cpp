// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Stopwatch.h"

#include <QTest>

class TestStopwatch : public QObject
{
    Q_OBJECT

private slots:
    // A newly built watch shows every field as zero, each padded to two digits.
    void startsAtZero()
    {
        QCOMPARE(Stopwatch().text(), QStringLiteral("00:00:00"));
    }

    // Each row sets the three fields and then advances once. Carries ripple upward, so 00:59:59
    // becomes 01:00:00. Hours are not held to two digits, so 99:59:59 becomes 100:00:00. At
    // 32767:59:59, the largest hour an int16 can hold, the watch stays where it is.
    void advancesOneSecond_data()
    {
        QTest::addColumn<int>("hrs");
        QTest::addColumn<int>("mins");
        QTest::addColumn<int>("secs");
        QTest::addColumn<QString>("after");

        QTest::newRow("a second") << 0 << 0 << 0 << "00:00:01";
        QTest::newRow("into a minute") << 0 << 0 << 59 << "00:01:00";
        QTest::newRow("into an hour") << 0 << 59 << 59 << "01:00:00";
        QTest::newRow("mid-hour") << 12 << 34 << 56 << "12:34:57";
        QTest::newRow("past 99 hours") << 99 << 59 << 59 << "100:00:00";
        QTest::newRow("last hour of 16 bits") << 32766 << 59 << 59 << "32767:00:00";
        QTest::newRow("held at the top") << 32767 << 59 << 59 << "32767:59:59";
    }

    void advancesOneSecond()
    {
        QFETCH(int, hrs);
        QFETCH(int, mins);
        QFETCH(int, secs);
        QFETCH(QString, after);

        Stopwatch watch;
        watch.Hrs = std::int16_t(hrs);
        watch.Mins = std::int16_t(mins);
        watch.Secs = std::int16_t(secs);
        watch.advance();
        QCOMPARE(watch.text(), after);
        // Hours must not turn negative, which is what wrapping past 32767 in an int16 would give.
        QVERIFY(watch.Hrs >= 0);
    }

    void countsAnHourOfNotifications()
    {
        Stopwatch watch;
        // 3600 + 61 steps are one hour, one minute and one second, so the watch reads 01:01:01.
        for (int i = 0; i < 3600 + 61; ++i)
            watch.advance();
        QCOMPARE(watch.text(), QStringLiteral("01:01:01"));
        watch.reset();
        QCOMPARE(watch.text(), QStringLiteral("00:00:00"));
    }
};

QTEST_APPLESS_MAIN(TestStopwatch)
#include "tst_stopwatch.moc"
