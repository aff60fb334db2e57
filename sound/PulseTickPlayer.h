// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "TickPlayer.h"

#include <memory>

// Plays ticks through the PulseAudio (or PipeWire) sound server on a thread of
// its own, so a missing or frozen server never holds up the window. While a run
// is on, one stream runs continuously at the sink's own rate; each tick is
// written into it, as soon as it is announced, at the frame heard at its due
// time.
class PulseTickPlayer : public TickPlayer
{
public:
    PulseTickPlayer();
    ~PulseTickPlayer() override;

    void begin(quint64 run) override;
    void end(Clock::time_point at) override;
    void play(const QByteArray &image, Clock::time_point due, quint64 run) override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
