// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SoundOutput.h"
#include "TickPlayer.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// The time the player's thread keeps, and its waits on it: the steady clock
// in the program; in a test, a clock that moves only when the test moves it.
class PlayerClock
{
public:
    using Clock = TickPlayer::Clock;

    virtual ~PlayerClock() = default;
    virtual Clock::time_point now() const = 0;
    // Waits on `wake`, whose mutex `lock` holds, until `ready()` holds or
    // `until` comes on this clock (never, at Clock::time_point::max()).
    virtual void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake, Clock::time_point until,
                           const std::function<bool()> &ready) = 0;
};

// Plays ticks through a sound system on a thread of its own, so a missing or
// frozen sound system never holds up the window: takes the window's commands
// in order, hands them to the tick engine, and keeps an output stream open
// while the engine wants one, trying again a while after a failure. What the
// user should know (no sound, a click it cannot play) it says once.
class TickPlayerThread : public TickPlayer
{
public:
    using OutputFactory = std::function<std::unique_ptr<SoundOutput>()>;
    // Says a line to the user; called on the player's thread.
    using Say = std::function<void(const char *line)>;

    // On stderr, and on Windows in the debugger's output too (a program
    // started from its icon has no console).
    static void sayOnStderr(const char *line);

    static std::shared_ptr<PlayerClock> steadyClock();

    explicit TickPlayerThread(OutputFactory makeOutput, Say say = sayOnStderr,
                              std::shared_ptr<PlayerClock> clock = steadyClock());
    ~TickPlayerThread() override;

    void begin(quint64 run) override;
    void end(Clock::time_point at) override;
    void play(const QByteArray &image, Clock::time_point due, quint64 run) override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
