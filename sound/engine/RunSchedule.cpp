// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "RunSchedule.h"

#include "Tuning.h"

#include <algorithm>
#include <cmath>

std::int64_t RunSchedule::frameFor(Clock::time_point due, const AudioClock &clock)
{
    const double target = clock.offset();
    // The first tick of a run, or a clock offset further away than Reanchor seconds' worth of
    // frames, is taken outright.
    if (!m_anchored || std::abs(target - m_offset) > Tuning::Reanchor * clock.rate()) {
        m_offset = target;
        m_anchored = true;
    } else {
        const double since = std::abs(std::chrono::duration<double>(due - m_lastDue).count());
        // The step allowed is one frame, plus the plausible drift over the time since the last
        // tick, in frames.
        const double limit = 1.0 + Tuning::MaxDrift * since * clock.rate();
        if (std::abs(target - m_offset) > Tuning::Deadband * clock.rate())
            m_offset += std::clamp(target - m_offset, -limit, limit);
    }
    m_lastDue = due;
    return std::llround(clock.nominalFrame(due) + m_offset);
}
