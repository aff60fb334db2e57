// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "AudioClock.h"

#include <cstdint>

// Where a run's ticks go in the stream's frames. The run is anchored to the
// audio clock at its first tick; from then on each tick is the nominal number
// of frames after the last one. Once the audio clock is more than the
// deadband away, the schedule moves towards it by at most a frame, plus what
// the clocks can plausibly drift, per tick; once it is further than the
// reanchoring distance, the schedule is anchored again (Tuning). So the fit's
// own jitter (a PipeWire report is only as fine as a quantum) never shows in
// the intervals, while the sound can never drift away from the steady clock
// that moves the bob.
class RunSchedule
{
public:
    using Clock = AudioClock::Clock;

    void restart() { m_anchored = false; }
    std::int64_t frameFor(Clock::time_point due, const AudioClock &clock);

private:
    bool m_anchored = false;
    double m_offset = 0;
    Clock::time_point m_lastDue{};
};
