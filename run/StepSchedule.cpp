// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "StepSchedule.h"

int StepSchedule::millisecondsUntilDue(Clock::time_point now) const
{
    if (now >= m_due)
        return 0;
    const auto left = std::chrono::round<std::chrono::milliseconds>(m_due - now);
    return static_cast<int>(left.count());
}

void StepSchedule::advance(int milliseconds, Clock::time_point now)
{
    const std::chrono::milliseconds step(milliseconds);
    m_due += step;
    if (now - m_due > step)
        m_due = now;
}
