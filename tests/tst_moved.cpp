// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TickPlayerThread.h"
#include "Tuning.h"

#include <QTest>
#include <mutex>
#include <string>
#include <vector>

using Clock = TickPlayer::Clock;

namespace {

// What the streams went through: the first ends at its first service,
// moved to other speakers or failed; the next ones play on.
struct Streams
{
    // Guards every field below; the player's thread, the line callback and the test thread all
    // reach them.
    std::mutex mutex;
    bool moves = false;
    std::vector<Clock::time_point> opened;
    // Set once, when the first stream's service ends it.
    Clock::time_point endedAt{};
    std::vector<std::string> said;
};

class EndingOutput : public SoundOutput
{
public:
    explicit EndingOutput(std::shared_ptr<Streams> streams) : m_streams(std::move(streams)) {}

    bool open(TickEngine &engine) override
    {
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard lock(m_streams->mutex);
            m_streams->opened.push_back(now);
            // Decided under the lock by arrival order: only the output whose open makes the list
            // one long fails later.
            m_first = m_streams->opened.size() == 1;
        }
        engine.opened(48000, SoundSystem::PulseAudio, now);
        return true;
    }

    bool service(TickEngine &) override
    {
        // Later streams keep playing, so the player's thread stays in its run after the reopen.
        if (!m_first)
            return true;
        std::lock_guard lock(m_streams->mutex);
        m_streams->endedAt = Clock::now();
        // Copied at the moment of failure so that moved() answers for this end.
        m_moved = m_streams->moves;
        // Returning false ends the stream; the player then asks moved() and error().
        return false;
    }

    const char *error() const override { return "Device invalidated"; }
    bool moved() const override { return m_moved; }

private:
    std::shared_ptr<Streams> m_streams;
    bool m_first = false;
    bool m_moved = false;
};

} // namespace

// The player's thread when a stream ends during a run because the user's
// sound went to other speakers, beside one that failed.
class TestMoved : public QObject
{
    Q_OBJECT

private slots:
    void aMovedStreamOpensAgainAtOnceAndSaysNothing_data()
    {
        QTest::addColumn<bool>("moves");
        QTest::addColumn<bool>("waitsRetry");
        QTest::addColumn<int>("lines");
        QTest::newRow("moved to other speakers") << true << false << 0;
        QTest::newRow("failed") << false << true << 1;
    }

    void aMovedStreamOpensAgainAtOnceAndSaysNothing()
    {
        QFETCH(bool, moves);
        QFETCH(bool, waitsRetry);
        QFETCH(int, lines);
        auto streams = std::make_shared<Streams>();
        streams->moves = moves;
        TickPlayerThread player([streams] { return std::make_unique<EndingOutput>(streams); },
                                [streams](const char *line) {
                                    std::lock_guard lock(streams->mutex);
                                    streams->said.push_back(line);
                                });
        // A run must be going for the player to open a stream.
        player.begin(1);
        // Waits up to ten seconds for a second open, which follows the first stream's end.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::lock_guard lock(streams->mutex);
                return streams->opened.size() >= 2;
            }(),
            10000);
        // Held to the end so the player's thread cannot change the lists while they are checked.
        std::lock_guard lock(streams->mutex);
        // A reopen 2 ms after the end gives 2 ms, under Tuning::Retry, which passes only the moved
        // row; the failed row needs at least Tuning::Retry.
        const Clock::duration reopenedAfter = streams->opened[1] - streams->endedAt;
        QVERIFY2((reopenedAfter >= Tuning::Retry) == waitsRetry,
                 qPrintable(QStringLiteral("opened again %1 ms after the end")
                                .arg(std::chrono::duration<double, std::milli>(reopenedAfter).count())));
        // Only a failure is said, once; a move says nothing.
        QCOMPARE(int(streams->said.size()), lines);
    }
};

QTEST_GUILESS_MAIN(TestMoved)
#include "tst_moved.moc"
