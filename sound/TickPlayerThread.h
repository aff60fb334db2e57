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
// while the engine wants one, trying again a while after a failure.
class TickPlayerThread : public TickPlayer
{
public:
    using OutputFactory = std::function<std::unique_ptr<SoundOutput>()>;

    explicit TickPlayerThread(OutputFactory makeOutput);
    ~TickPlayerThread() override;

    void begin(quint64 run) override;
    void end(Clock::time_point at) override;
    void play(const QByteArray &image, Clock::time_point due, quint64 run) override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
