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
    };

    void setRunning(bool running) override { this->running = running; }
    void play(const QByteArray &image, Clock::time_point due) override
    {
        plays.append({image.size(), due, Clock::now()});
    }

    bool running = false;
    QList<Play> plays;
};
