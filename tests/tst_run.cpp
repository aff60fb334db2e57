// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "FakeTickPlayer.h"
#include "FrmKadanso.h"
#include "PulseOutput.h"
#include "TickPlayerThread.h"
#include "Shape.h"
#include "StatusBar.h"
#include "TickSound.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using Clock = TickPlayer::Clock;

namespace {

// The window with a recording player, and every move of the bob as the user
// would see it.
class Rig : public QObject
{
public:
    struct Move
    {
        int left;
        qint64 atMs;
    };

    FakeTickPlayer player;
    FrmKadanso form{player};
    QPushButton *button = form.findChild<QPushButton *>(QStringLiteral("CmdStart"));
    QScrollBar *speed = form.findChild<QScrollBar *>(QStringLiteral("HScrolli"));
    StatusBar *bar = form.findChild<StatusBar *>(QStringLiteral("StatusBar1"));
    Shape *bob = form.findChild<Shape *>(QStringLiteral("Shape1"));
    QElapsedTimer clock;
    QList<Move> moves;

    Rig()
    {
        clock.start();
        bob->installEventFilter(this);
        form.show();
        form.activateWindow();
        button->setFocus();
        if (!QTest::qWaitForWindowExposed(&form))
            qWarning("the window was not exposed");
        moves.clear(); // showing the window moves nothing the user would see
    }

    void pressSpace() { QTest::keyClick(button, Qt::Key_Space); }

    QList<int> lefts() const
    {
        QList<int> result;
        for (const Move &m : moves)
            result << m.left;
        return result;
    }

    bool isStoppedAtRest() const
    {
        return button->text() == FrmKadanso::StartCaption
               && button->palette().color(QPalette::Button) == FrmKadanso::StoppedColour && bob->left() == 2400
               && player.run == 0;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == bob && event->type() == QEvent::Move)
            moves.append({bob->left(), clock.elapsed()});
        return false;
    }
};

// How long each call on the player takes. A call that waited for the sound
// server would take its timeout (seconds); this machine's own stalls are
// under 200 ms.
class CallTimer
{
public:
    template<typename F>
    void time(F call)
    {
        QElapsedTimer timer;
        timer.start();
        call();
        m_longest = qMax(m_longest, timer.elapsed());
    }
    void verify() const { QVERIFY2(m_longest < 500, qPrintable(QStringLiteral("a call took %1 ms").arg(m_longest))); }

private:
    qint64 m_longest = 0;
};

const QList<int> Cycle{3600, 4200, 3600, 2400, 1200, 480, 1200, 2400};

} // namespace

class TestRun : public QObject
{
    Q_OBJECT

private slots:
    void spaceStartsARunThatSwingsAndTicksAtBothEnds()
    {
        Rig rig;
        QTRY_VERIFY(rig.button->hasFocus());
        const Clock::time_point pressed = Clock::now();
        rig.pressSpace();
        QCOMPARE(rig.button->text(), QStringLiteral("СТОП"));
        QCOMPARE(rig.button->palette().color(QPalette::Button), QColor(255, 192, 128));
        QCOMPARE(rig.bar->panelText(2), QStringLiteral("00:00:00"));
        QCOMPARE(rig.bob->left(), 2400);
        QVERIFY(rig.player.run != 0);

        QTRY_VERIFY_WITH_TIMEOUT(rig.moves.size() >= 10, 10000);
        QCOMPARE(rig.lefts().mid(0, 10), Cycle + Cycle.mid(0, 2));

        // Ticks at the two ends, due exactly four steps apart, each handed to
        // the player when the step before it begins.
        QCOMPARE(rig.player.plays.size(), 3); // steps 3 and 7, then 3 again
        for (const auto &play : rig.player.plays) {
            QCOMPARE(play.imageSize, 3720);
            QCOMPARE(play.run, rig.player.run);
            QVERIFY(play.askedAt < play.due);
            QVERIFY(play.askedAt >= play.due - 333ms);
        }
        QCOMPARE(rig.player.plays[1].due - rig.player.plays[0].due, 4 * 333ms);
        QCOMPARE(rig.player.plays[2].due - rig.player.plays[1].due, 4 * 333ms);
        const auto firstTickAfterPress = rig.player.plays[0].due - pressed;
        QVERIFY(firstTickAfterPress >= 666ms && firstTickAfterPress < 700ms);
    }

    // The step in progress keeps its length, so a tick already announced
    // keeps its due time; the new speed applies from the next step.
    void aSpeedChangeLeavesTheAnnouncedTickAlone()
    {
        Rig rig;
        rig.pressSpace();
        QTRY_VERIFY_WITH_TIMEOUT(rig.player.plays.size() == 1, 5000); // step 2 began
        const auto announced = rig.player.plays[0].due;
        rig.speed->setValue(2);
        QTRY_VERIFY_WITH_TIMEOUT(rig.player.plays.size() == 2, 10000);
        QCOMPARE(rig.player.plays[0].due, announced);
        QCOMPARE(rig.player.plays[1].due - rig.player.plays[0].due, 4 * 667ms);
    }

    void aStopEndsThePlayersRunAtTheStop()
    {
        Rig rig;
        rig.pressSpace();
        const quint64 first = rig.player.run;
        QTRY_VERIFY_WITH_TIMEOUT(rig.player.plays.size() == 1, 5000);
        const Clock::time_point before = Clock::now();
        rig.pressSpace();
        QCOMPARE(rig.player.run, quint64(0));
        QVERIFY(rig.player.endedAt >= before && rig.player.endedAt <= Clock::now());
        rig.pressSpace();
        QVERIFY(rig.player.run != 0 && rig.player.run != first);
    }

    void stopwatchCountsTheRun()
    {
        Rig rig;
        rig.pressSpace();
        QElapsedTimer sincePress;
        sincePress.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.bar->panelText(2), QStringLiteral("00:00:01"), 3000);
        QVERIFY(sincePress.elapsed() >= 900);
        QTRY_COMPARE_WITH_TIMEOUT(rig.bar->panelText(2), QStringLiteral("00:00:02"), 3000);
    }

    void newSpeedAppliesFromTheNextStep()
    {
        Rig rig;
        rig.pressSpace();
        QTRY_VERIFY_WITH_TIMEOUT(rig.moves.size() >= 1, 5000); // step 2 is waiting 333 ms
        rig.speed->setValue(3);
        QCOMPARE(rig.bar->panelText(1), QStringLiteral("3"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.moves.size() >= 3, 5000);
        const qint64 unchanged = rig.moves[1].atMs - rig.moves[0].atMs;
        const qint64 slower = rig.moves[2].atMs - rig.moves[1].atMs;
        QVERIFY2(unchanged < 600, qPrintable(QString::number(unchanged)));
        QVERIFY2(slower > 800, qPrintable(QString::number(slower)));
    }

    void stopAtAnyStepLeavesTheBobAtRest_data()
    {
        QTest::addColumn<int>("step");
        for (int step = 1; step <= 8; ++step)
            QTest::addRow("step %d", step) << step;
    }

    void stopAtAnyStepLeavesTheBobAtRest()
    {
        QFETCH(int, step);
        Rig rig;
        rig.pressSpace();
        if (step == 1)
            QTest::qWait(100);
        QTRY_VERIFY_WITH_TIMEOUT(rig.moves.size() >= step - 1, 5000);
        rig.pressSpace();

        QVERIFY(rig.isStoppedAtRest());
        // Ticks are announced a step ahead; one announced for the step after
        // the stop is due after the stop, so the player cancels it.
        const auto ticks = rig.player.plays.size();
        QCOMPARE(ticks, qsizetype(step >= 6 ? 2 : step >= 2 ? 1 : 0));
        if (step == 2 || step == 6)
            QVERIFY(rig.player.plays.last().due > rig.player.endedAt);
        else if (ticks > 0)
            QVERIFY(rig.player.plays.last().due <= rig.player.endedAt);
        const auto moves = rig.moves.size();
        QTest::qWait(1000); // three step lengths
        QVERIFY(rig.isStoppedAtRest());
        QCOMPARE(rig.player.plays.size(), ticks);
        QCOMPARE(rig.moves.size(), moves);
    }

    void startStopStartBeginsAfresh()
    {
        Rig rig;
        rig.pressSpace();
        QTRY_COMPARE_WITH_TIMEOUT(rig.bar->panelText(2), QStringLiteral("00:00:01"), 3000);
        rig.pressSpace();
        QVERIFY(rig.isStoppedAtRest());
        QTest::qWait(1200);
        QCOMPARE(rig.bar->panelText(2), QStringLiteral("00:00:01")); // frozen

        rig.moves.clear();
        rig.pressSpace();
        QCOMPARE(rig.bar->panelText(2), QStringLiteral("00:00:00"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.moves.size() >= 3, 5000);
        QCOMPARE(rig.lefts().mid(0, 3), Cycle.mid(0, 3));
        QTRY_COMPARE_WITH_TIMEOUT(rig.bar->panelText(2), QStringLiteral("00:00:01"), 3000);
    }

    // Clicks faster than any step, some queued together: one run at most, and
    // a stopped run never moves the bob or ticks again.
    void burstsOfClicksKeepOneRun()
    {
        Rig rig;
        auto *random = QRandomGenerator::global();
        for (int i = 0; i < 3000; ++i) {
            if (i % 500 == 0) {
                for (int j = 0; j < 200; ++j) { // a batch handled back to back
                    QCoreApplication::postEvent(rig.button, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, {}, QStringLiteral(" ")));
                    QCoreApplication::postEvent(rig.button, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, {}, QStringLiteral(" ")));
                }
            }
            if (i % 2)
                rig.pressSpace();
            else
                QTest::mouseClick(rig.button, Qt::LeftButton);
            if (random->bounded(4) == 0)
                QTest::qWait(random->bounded(21));
        }
        QCoreApplication::processEvents();
        // 3000 clicks and 1200 presses: an even number, so stopped.
        QVERIFY(rig.isStoppedAtRest());
        QCOMPARE(rig.bar->panelText(2) <= QStringLiteral("00:00:01"), true);
        const auto ticks = rig.player.plays.size();
        const auto moves = rig.moves.size();
        QTest::qWait(800);
        QCOMPARE(rig.player.plays.size(), ticks);
        QCOMPARE(rig.moves.size(), moves);

        // One more start: a single run swings through the cycle.
        rig.moves.clear();
        rig.pressSpace();
        QTRY_VERIFY_WITH_TIMEOUT(rig.moves.size() >= 8, 10000);
        QCOMPARE(rig.lefts().mid(0, 8), Cycle); // a second run would interleave its own steps
    }

    void thousandsOfQueuedStopStartPairs()
    {
        Rig rig;
        rig.pressSpace();
        for (int i = 0; i < 5000; ++i) {
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease, QEvent::KeyPress, QEvent::KeyRelease})
                QCoreApplication::postEvent(rig.button, new QKeyEvent(type, Qt::Key_Space, {}, QStringLiteral(" ")));
        }
        rig.moves.clear();
        QTRY_VERIFY_WITH_TIMEOUT(rig.moves.size() >= 3, 10000);
        QCOMPARE(rig.button->text(), FrmKadanso::StopCaption);
        QCOMPARE(rig.lefts().mid(0, 3), Cycle.mid(0, 3));
    }

    void closingDuringARunEndsItQuietly()
    {
        FakeTickPlayer player; // outlives the window, as the player's thread does
        {
            FrmKadanso form(player);
            form.show();
            QTest::keyClick(form.findChild<QPushButton *>(QStringLiteral("CmdStart")), Qt::Key_Space);
            QTRY_VERIFY_WITH_TIMEOUT(player.plays.size() >= 1, 5000);
            QVERIFY(player.run != 0);
        } // the window goes while a step wait is pending
        QCOMPARE(player.run, quint64(0)); // the run was ended, so nothing queued sounds
        const qsizetype plays = player.plays.size();
        // Two steps at speed 1: long enough for a step wait that outlived the
        // window to resume and announce a tick.
        QTest::qWait(800);
        QCOMPARE(player.plays.size(), plays);
    }

    void playerWithoutSoundServerNeverBlocks()
    {
        QTemporaryDir dir;
        qputenv("PULSE_SERVER", QByteArray("unix:") + dir.filePath(QStringLiteral("none")).toUtf8());
        TickPlayerThread player([] { return std::make_unique<PulseOutput>(); });
        const QByteArray tick = TickSound::read();
        CallTimer calls;
        for (quint64 run = 1; run <= 50; ++run) {
            calls.time([&] { player.begin(run); });
            calls.time([&] { player.play(tick, Clock::now() + 10ms, run); });
            if (run % 3)
                calls.time([&] { player.end(Clock::now()); });
        }
        qunsetenv("PULSE_SERVER");
        calls.verify();
    }

    // A server that accepts the connection and then never answers.
    void playerWithFrozenSoundServerNeverBlocks()
    {
        QTemporaryDir dir;
        QLocalServer frozen;
        QVERIFY(frozen.listen(dir.filePath(QStringLiteral("pulse"))));
        qputenv("PULSE_SERVER", QByteArray("unix:") + frozen.fullServerName().toUtf8());
        {
            TickPlayerThread player([] { return std::make_unique<PulseOutput>(); });
            const QByteArray tick = TickSound::read();
            CallTimer calls;
            calls.time([&] { player.begin(1); });
            QTRY_VERIFY(frozen.hasPendingConnections()); // the player is stuck in its handshake
            for (int i = 0; i < 50; ++i)
                calls.time([&] { player.play(tick, Clock::now() + 10ms, 1); });
            calls.time([&] { player.end(Clock::now()); });
            calls.verify();
        }
        qunsetenv("PULSE_SERVER");
    }
};

QTEST_MAIN(TestRun)
#include "tst_run.moc"
