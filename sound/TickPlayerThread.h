// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SoundOutput.h"
#include "TickPlayer.h"

#include <functional>
#include <memory>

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

    explicit TickPlayerThread(OutputFactory makeOutput, Say say = sayOnStderr);
    ~TickPlayerThread() override;

    void begin(quint64 run) override;
    void end(Clock::time_point at) override;
    void play(const QByteArray &image, Clock::time_point due, quint64 run) override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
