// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <chrono>

// Plays the tick without holding up the caller. The run tells the player of
// each tick ahead of time, so that nothing that holds up the caller later can
// move it.
class TickPlayer
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~TickPlayer() = default;

    // Run `run` (never 0) begins; the player may get its output ready.
    virtual void begin(quint64 run) = 0;

    // The run ends at `at`: no tick due more than the stop window (Tuning)
    // after it sounds.
    virtual void end(Clock::time_point at) = 0;

    // Plays a RIFF/WAVE image of run `run`, from the player's own copy, so
    // that it is heard at `due`. Ignored unless `run` is the current run.
    // Returns at once.
    virtual void play(const QByteArray &image, Clock::time_point due, quint64 run) = 0;
};
