// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "AudioClock.h"

#include <cstdint>

// Where a run's ticks go in the stream's frames. The run is anchored to the
// audio clock at its first tick; from then on each tick is the nominal number
// of frames after the last one. Once the audio clock is more than a
// millisecond away, the schedule moves towards it by at most a frame, plus
// what the clocks can plausibly drift, per tick; once it is more than a few
// milliseconds away, the schedule is anchored again. So the fit's own jitter
// (a PipeWire report is only as fine as a quantum) never shows in the
// intervals, while the sound can never drift away from the steady clock
// that moves the bob.
class RunSchedule
{
public:
    using Clock = AudioClock::Clock;

    // Plausible drift of a sound card against the steady clock.
    static constexpr double MaxDrift = 50e-6;
    // How far the schedule may be from the audio clock before it moves, in seconds.
    static constexpr double Deadband = 1e-3;
    // Further than this the audio clock itself has moved, not its fit: the
    // run is anchored again, so one interval is off rather than many ticks.
    static constexpr double Reanchor = 4e-3;

    void restart() { m_anchored = false; }
    std::int64_t frameFor(Clock::time_point due, const AudioClock &clock);

private:
    bool m_anchored = false;
    double m_offset = 0;
    Clock::time_point m_lastDue{};
};

// Where a tick is written: at the frame it belongs to if the server can still
// take it; a little later if it has only just passed (the program was held up,
// so the tick is late rather than lost); not at all if it is long past.
struct TickPlacement
{
    bool write;
    std::int64_t frame;

    static TickPlacement place(std::int64_t wanted, std::int64_t earliest, std::int64_t lateLimit)
    {
        if (wanted >= earliest)
            return {true, wanted};
        if (earliest - wanted <= lateLimit)
            return {true, earliest};
        return {false, wanted};
    }
};
