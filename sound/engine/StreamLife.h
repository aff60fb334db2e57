// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>

// When an output stream is wanted: while a run is on, and for a while after
// it, ready for a quick restart; and when the next try to open one may be
// made after a failure.
class StreamLife
{
public:
    using Clock = std::chrono::steady_clock;

    void runBegan() { m_running = true; }
    void runEnded(Clock::time_point now);
    bool wanted(Clock::time_point now) const;

    // The stream is gone; after a failure the next try waits a while.
    void closed(Clock::time_point now, bool failed);
    Clock::time_point retryAt() const { return m_retryAt; }

private:
    bool m_running = false;
    Clock::time_point m_endedAt{};
    Clock::time_point m_retryAt{};
};
