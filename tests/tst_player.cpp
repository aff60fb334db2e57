// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TickPlayerThread.h"
#include "TickStarts.h"
#include "Tuning.h"

#include <QTest>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Clock = TickPlayer::Clock;

namespace {

constexpr int Rate = 48000;
// What the fake server leaves the device, as a pulse server does.
constexpr auto DeviceLatency = Tuning::Pulse::DeviceLatency;

// A RIFF/WAVE image: `frames` frames of PCM, every sample `value`.
QByteArray waveImage(int channels, int bits, int frames, int value = 12000)
{
    QByteArray image;
    const auto u16 = [&](int v) {
        image.append(char(v & 0xff));
        image.append(char((v >> 8) & 0xff));
    };
    const auto u32 = [&](int v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    const int sampleRate = 22050;
    const int blockAlign = channels * bits / 8;
    image += "RIFF";
    u32(36 + frames * blockAlign);
    image += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(channels);
    u32(sampleRate);
    u32(sampleRate * blockAlign);
    u16(blockAlign);
    u16(bits);
    image += "data";
    u32(frames * blockAlign);
    for (int i = 0; i < frames * channels; ++i)
        bits == 16 ? u16(value) : void(image.append(char(128 + value / 256)));
    return image;
}

const QByteArray TickImage = waveImage(1, 16, 400);

// The player's time: it moves only when the test moves it, and then only
// while the player's thread waits with nothing to do, so that the thread
// does everything that falls due on the way, in order, at the time it falls
// due, however the machine schedules it.
class FakeClock : public PlayerClock
{
public:
    Clock::time_point now() const override { return m_now.load(); }

    // On the player's thread.
    void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake, Clock::time_point until,
                   const std::function<bool()> &ready) override
    {
        {
            std::lock_guard state(m_mutex);
            m_player = lock.mutex();
            m_wake = &wake;
            m_waiting = Waiting{until, &ready};
            ++m_waits;
        }
        m_changed.notify_all();
        wake.wait(lock, [&] { return ready() || now() >= until; });
        std::lock_guard state(m_mutex);
        m_waiting.reset();
    }

    // Waits until the player's thread has done all it can now, and returns
    // when it wants to go on.
    Clock::time_point settle()
    {
        std::unique_lock state(m_mutex);
        for (;;) {
            // A bound against a thread that never comes back, not a timing.
            if (!m_changed.wait_for(state, 30s, [&] { return m_waiting.has_value(); }))
                qFatal("the player's thread does not wait");
            const std::uint64_t waits = m_waits;
            std::mutex *player = m_player;
            state.unlock();
            std::optional<Clock::time_point> idleUntil;
            {
                // The player's own lock first, as its thread takes them.
                std::lock_guard playerLock(*player);
                std::lock_guard again(m_mutex);
                if (m_waiting && m_waits == waits && !(*m_waiting->ready)() && now() < m_waiting->until)
                    idleUntil = m_waiting->until;
            }
            state.lock();
            if (idleUntil)
                return *idleUntil;
            // It has something to do: wait for it to come back.
            if (!m_changed.wait_for(state, 30s, [&] { return m_waits != waits; }))
                qFatal("the player's thread does not come back to wait");
        }
    }

    // Moves the clock to `t`, waking the player's thread if it waits for
    // that. Only once it has settled.
    void moveTo(Clock::time_point t)
    {
        std::mutex *player;
        std::condition_variable *wake;
        {
            std::lock_guard state(m_mutex);
            player = m_player;
            wake = m_wake;
        }
        {
            std::lock_guard playerLock(*player);
            m_now = t;
        }
        wake->notify_all();
    }

private:
    struct Waiting
    {
        Clock::time_point until;
        const std::function<bool()> *ready;
    };

    std::atomic<Clock::time_point> m_now{Clock::time_point(1000s)};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::mutex *m_player = nullptr;
    std::condition_variable *m_wake = nullptr;
    std::optional<Waiting> m_waiting;
    std::uint64_t m_waits = 0;
};

// What a fake sound server went through, as the test sees it from its own
// thread.
struct Server
{
    std::mutex mutex;
    int failOpens = 0; // the next this many tries to open fail
    bool failService = false; // the next service fails
    bool moves = false; // and it fails because the user's sound went to other speakers
    bool runsDry = false; // the next report has it read past all the stream was given
    std::vector<Clock::time_point> tries; // to open a stream
    std::vector<Clock::time_point> failures; // and where it ran dry
    int opened = 0;
    int closed = 0;
    Clock::time_point closedAt{};
    Clock::time_point startedAt{}; // of the stream open now
    std::vector<std::int16_t> audio; // what the stream open now holds, by frame
    std::vector<std::string> said;

    std::vector<std::int64_t> ticks()
    {
        std::lock_guard lock(mutex);
        return tickStarts(audio, Rate);
    }

    // The frame of the stream open now heard at `t`.
    std::int64_t frameAt(Clock::time_point t)
    {
        std::lock_guard lock(mutex);
        return framesIn(t - startedAt, Rate);
    }

    bool holdsTickAt(Clock::time_point due)
    {
        const std::int64_t frame = frameAt(due);
        const std::vector<std::int64_t> found = ticks();
        return std::any_of(found.begin(), found.end(), [&](std::int64_t f) { return std::abs(f - frame) <= 2; });
    }

    // Reads what the server went through, under its lock.
    template<typename Read>
    auto read(Read what)
    {
        std::lock_guard lock(mutex);
        return what(*this);
    }
};

// A pulse server's stream on the player's clock: it has taken what is heard
// now and the device's latency beyond, and reports that exactly; what is
// written over frames it has taken is lost.
class FakeOutput : public SoundOutput
{
public:
    FakeOutput(std::shared_ptr<Server> server, std::shared_ptr<const FakeClock> clock)
        : m_server(std::move(server)), m_clock(std::move(clock))
    {
    }

    ~FakeOutput() override
    {
        std::lock_guard lock(m_server->mutex);
        if (m_open) {
            ++m_server->closed;
            m_server->closedAt = m_clock->now();
        }
    }

    bool open(TickEngine &engine) override
    {
        const Clock::time_point now = m_clock->now();
        {
            std::lock_guard lock(m_server->mutex);
            m_server->tries.push_back(now);
            if (m_server->failOpens > 0) {
                --m_server->failOpens;
                m_server->failures.push_back(now);
                return false;
            }
            ++m_server->opened;
            m_open = true;
            m_server->startedAt = now;
            m_server->audio.clear();
        }
        engine.opened(Rate, SoundSystem::PulseAudio, now);
        write(engine.service(now), now);
        return true;
    }

    bool service(TickEngine &engine) override
    {
        const Clock::time_point now = m_clock->now();
        {
            std::lock_guard lock(m_server->mutex);
            if (std::exchange(m_server->failService, false)) {
                m_server->failures.push_back(now);
                m_moved = m_server->moves;
                return false;
            }
        }
        if (engine.reportDue(now)) {
            engine.asked(now);
            std::int64_t said = taken(now);
            {
                std::lock_guard lock(m_server->mutex);
                if (std::exchange(m_server->runsDry, false)) {
                    m_server->failures.push_back(now);
                    said += framesIn(10s, Rate);
                }
            }
            engine.report(TickEngine::Report{said, double(framesIn(DeviceLatency, Rate)), now});
        }
        write(engine.service(now), now);
        return true;
    }

    const char *error() const override { return "Connection refused"; }
    bool moved() const override { return m_moved; }

private:
    std::int64_t taken(Clock::time_point now) const { return m_server->frameAt(now) + framesIn(DeviceLatency, Rate); }

    void write(const TickEngine::Write &write, Clock::time_point now)
    {
        const std::int64_t from = std::max(write.at, taken(now));
        std::lock_guard lock(m_server->mutex);
        const std::int64_t end = write.at + std::int64_t(write.count);
        if (std::size_t(end) > m_server->audio.size())
            m_server->audio.resize(std::size_t(end), 0);
        for (std::int64_t f = from; f < end; ++f)
            m_server->audio[std::size_t(f)] = write.frames[f - write.at];
    }

    std::shared_ptr<Server> m_server;
    std::shared_ptr<const FakeClock> m_clock;
    bool m_open = false;
    bool m_moved = false;
};

// The player with a fake server behind it, on a clock of the test's, and
// what it said.
struct Rig
{
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<Server> server = std::make_shared<Server>();
    TickPlayerThread player{[s = server, c = clock] { return std::make_unique<FakeOutput>(s, c); },
                            [s = server](const char *line) {
                                std::lock_guard lock(s->mutex);
                                s->said.push_back(line);
                            },
                            clock};

    Clock::time_point now() const { return clock->now(); }

    // Moves the clock on, the player's thread doing everything that falls
    // due on the way, until `done` holds or `limit` has passed; whether it
    // held.
    template<typename Done>
    bool runUntil(Done done, Clock::duration limit = 60s)
    {
        const Clock::time_point end = now() + limit;
        for (;;) {
            const Clock::time_point next = clock->settle();
            if (done())
                return true;
            if (now() >= end)
                return false;
            clock->moveTo(std::min(next, end));
        }
    }

    void runFor(Clock::duration span)
    {
        runUntil([] { return false; }, span);
    }
};

} // namespace

class TestPlayer : public QObject
{
    Q_OBJECT

private slots:
    // A sound server that is missing, or goes away while playing, is said
    // once, however often it is tried again; each try waits its pause after
    // the failure before it, though the run's ticks wake the player meanwhile.
    void aMissingServerIsSaidOnceAndTriedAgain_data()
    {
        QTest::addColumn<int>("failOpens");
        QTest::addColumn<bool>("failService");
        QTest::addColumn<int>("tries"); // to wait for
        QTest::addColumn<int>("opened"); // by then
        QTest::newRow("missing at first") << 1 << false << 2 << 1;
        QTest::newRow("never there") << 1000 << false << 3 << 0;
        QTest::newRow("gone while playing") << 0 << true << 2 << 2;
    }

    void aMissingServerIsSaidOnceAndTriedAgain()
    {
        QFETCH(int, failOpens);
        QFETCH(bool, failService);
        QFETCH(int, tries);
        QFETCH(int, opened);
        Rig rig;
        rig.server->failOpens = failOpens;
        rig.server->failService = failService;
        rig.player.begin(1);
        const auto seen = [&] {
            return rig.server->read([&](const Server &s) { return s.tries.size() >= std::size_t(tries) && s.opened >= opened; });
        };
        rig.runFor(500ms);
        for (int tick = 0; tick < 50 && !seen(); ++tick) {
            rig.player.play(TickImage, rig.now() + Tuning::ShortestNotice, 1);
            rig.runFor(4 * Tuning::ShortestNotice);
        }
        QVERIFY(seen());
        std::lock_guard lock(rig.server->mutex);
        QCOMPARE(rig.server->opened, opened);
        for (std::size_t i = 1; i < rig.server->tries.size(); ++i)
            QVERIFY(rig.server->tries[i] - rig.server->failures[i - 1] >= Tuning::Retry);
        QCOMPARE(rig.server->said.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(rig.server->said.front()),
                 QStringLiteral("КАДАНСО: звук недоступен (Connection refused), тики будут беззвучны."));
    }

    // A stream that ends during a run because the user's sound went to other
    // speakers, or whose server read past all it was given, is opened again
    // at once, and nothing is said; beside it, one that failed waits its
    // pause and is said.
    void aMovedStreamOpensAgainAtOnceAndSaysNothing_data()
    {
        QTest::addColumn<bool>("moves");
        QTest::addColumn<bool>("runsDry");
        QTest::addColumn<bool>("waitsRetry");
        QTest::addColumn<int>("lines");
        QTest::newRow("moved to other speakers") << true << false << false << 0;
        QTest::newRow("ran dry") << false << true << false << 0;
        QTest::newRow("failed") << false << false << true << 1;
    }

    void aMovedStreamOpensAgainAtOnceAndSaysNothing()
    {
        QFETCH(bool, moves);
        QFETCH(bool, runsDry);
        QFETCH(bool, waitsRetry);
        QFETCH(int, lines);
        Rig rig;
        rig.server->failService = !runsDry;
        rig.server->runsDry = runsDry;
        rig.server->moves = moves;
        rig.player.begin(1);
        QVERIFY(rig.runUntil([&] { return rig.server->read([](const Server &s) { return s.opened == 2; }); }));
        std::lock_guard lock(rig.server->mutex);
        const Clock::duration reopenedAfter = rig.server->tries.back() - rig.server->failures.front();
        QVERIFY2((reopenedAfter >= Tuning::Retry) == waitsRetry,
                 qPrintable(QStringLiteral("opened again %1 ms after the end")
                                .arg(std::chrono::duration<double, std::milli>(reopenedAfter).count())));
        QCOMPARE(int(rig.server->said.size()), lines);
    }

    // A run started soon after a stop plays on the stream the first one
    // opened; once no run has wanted it for the linger, it is closed.
    void theStreamLingersForAQuickRestart()
    {
        Rig rig;
        rig.player.begin(1);
        QVERIFY(rig.runUntil([&] { return rig.server->read([](const Server &s) { return s.opened == 1; }); }));
        rig.player.end(rig.now());
        rig.player.begin(2);
        const Clock::time_point due = rig.now() + 500ms;
        rig.player.play(TickImage, due, 2);
        QVERIFY(rig.runUntil([&] { return rig.server->holdsTickAt(due); }));
        const Clock::time_point ended = rig.now();
        rig.player.end(ended);
        QVERIFY(rig.runUntil([&] { return rig.server->read([](const Server &s) { return s.closed == 1; }); }));
        std::lock_guard lock(rig.server->mutex);
        QCOMPARE(rig.server->opened, 1);
        QVERIFY(rig.server->closedAt - ended >= Tuning::Linger);
    }

    // A stop silences every tick due more than the stop window after it,
    // and none due within it. The stop is told ahead of its time, so that
    // the player gets to it while every tick can still be taken back.
    void aStopAtTheEdgeOfTheStopWindow_data()
    {
        QTest::addColumn<int>("fromEdgeUs"); // when the tick is due, from the window's edge
        QTest::addColumn<bool>("sounds");
        QTest::newRow("just inside") << -1000 << true;
        QTest::newRow("at the edge") << 0 << true;
        QTest::newRow("just outside") << 1000 << false;
    }

    void aStopAtTheEdgeOfTheStopWindow()
    {
        QFETCH(int, fromEdgeUs);
        QFETCH(bool, sounds);
        Rig rig;
        rig.player.begin(1);
        QVERIFY(rig.runUntil([&] { return rig.server->read([](const Server &s) { return s.opened == 1; }); }));
        const Clock::time_point stop = rig.now() + 2s;
        const Clock::time_point due = stop + Tuning::StopWindow + std::chrono::microseconds(fromEdgeUs);
        rig.player.play(TickImage, due, 1);
        QVERIFY(rig.runUntil([&] { return rig.server->holdsTickAt(due); }));
        rig.player.end(stop);
        // The next run's first tick tells that the stop was taken in.
        rig.player.begin(2);
        const Clock::time_point next = stop + 400ms;
        rig.player.play(TickImage, next, 2);
        QVERIFY(rig.runUntil([&] { return rig.server->holdsTickAt(next); }));
        QCOMPARE(rig.server->holdsTickAt(due), sounds);
    }

    // The click is a WAVE image the player cannot play: said once, and the
    // ticks are silent; a click it can play sounds.
    void aClickNotMono16IsSaidOnce_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("stereo") << waveImage(2, 16, 400);
        QTest::newRow("8-bit") << waveImage(1, 8, 400);
    }

    void aClickNotMono16IsSaidOnce()
    {
        QFETCH(QByteArray, image);
        Rig rig;
        rig.player.begin(1);
        const Clock::time_point now = rig.now();
        rig.player.play(image, now + 400ms, 1);
        rig.player.play(image, now + 600ms, 1);
        rig.player.play(TickImage, now + 900ms, 1);
        QVERIFY(rig.runUntil([&] { return rig.server->holdsTickAt(now + 900ms); }));
        QCOMPARE(rig.server->ticks().size(), std::size_t(1));
        std::lock_guard lock(rig.server->mutex);
        QCOMPARE(rig.server->said.size(), std::size_t(1));
        QVERIFY2(QString::fromStdString(rig.server->said.front()).contains(QStringLiteral("не моно 16 бит")),
                 rig.server->said.front().c_str());
    }
};

QTEST_GUILESS_MAIN(TestPlayer)
#include "tst_player.moc"
