// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "StreamLife.h"

#include "Tuning.h"

void StreamLife::runEnded(Clock::time_point now)
{
    m_running = false;
    m_endedAt = now;
}

bool StreamLife::wanted(Clock::time_point now) const
{
    // A default end time means no run has ended yet, so then only a running one wants a stream.
    return m_running || (m_endedAt != Clock::time_point{} && now < m_endedAt + Tuning::Linger);
}

void StreamLife::closed(Clock::time_point now, bool failed)
{
    // A clean close leaves the retry time as it was.
    if (failed)
        m_retryAt = now + Tuning::Retry;
}
