// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "TickPlayer.h"

#include <QList>

// Records what the window asks of the player.
class FakeTickPlayer : public TickPlayer
{
public:
    struct Play
    {
        qsizetype imageSize;
        Clock::time_point due;
        Clock::time_point askedAt;
        quint64 run;
    };

    void begin(quint64 run) override { this->run = run; }
    void end(Clock::time_point at) override
    {
        run = 0;
        endedAt = at;
    }
    void play(const QByteArray &image, Clock::time_point due, quint64 run) override
    {
        plays.append({image.size(), due, Clock::now(), run});
    }

    quint64 run = 0; // the current run, 0 when none
    Clock::time_point endedAt{};
    QList<Play> plays;
};
