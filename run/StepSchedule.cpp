// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "StepSchedule.h"

int StepSchedule::millisecondsUntilDue(Clock::time_point now) const
{
    if (now >= m_due)
        return 0;
    // Rounded up: a step that began before its time would move the bob, and
    // hand the player its next tick, early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_due - now);
    return static_cast<int>(left.count());
}

void StepSchedule::advance(int milliseconds, Clock::time_point now)
{
    const std::chrono::milliseconds step(milliseconds);
    m_due += step;
    if (now - m_due > step)
        m_due = now;
}
