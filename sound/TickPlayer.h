#pragma once

#include <QByteArray>
#include <chrono>

// Plays the tick without holding up the caller.
class TickPlayer
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~TickPlayer() = default;

    // A run begins or ends. Between the two a player may keep its output
    // running so that it can place each tick exactly.
    virtual void setRunning(bool running) = 0;

    // Plays a RIFF/WAVE image from the player's own copy, heard a constant
    // latency after `due` (or at once if the request comes later than that).
    // Returns at once.
    virtual void play(const QByteArray &image, Clock::time_point due) = 0;
};
