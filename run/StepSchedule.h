// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>

// Due times of the run's steps on the steady clock. Each step is due one step
// length after the previous one was due, not after it actually began, so a
// late timer never makes the beat drift.
class StepSchedule
{
public:
    using Clock = std::chrono::steady_clock;

    void start(Clock::time_point firstStep) { m_due = firstStep; }
    Clock::time_point due() const { return m_due; }
    // The next step is due `milliseconds` after this one. Should the run have
    // fallen more than a whole step behind (the machine slept, say), it starts
    // afresh from now instead of racing through the missed steps.
    void advance(int milliseconds, Clock::time_point now);

    // Time left until the current step is due, in whole milliseconds rounded
    // up, so that a timer of that length never ends before it; 0 if past.
    int millisecondsUntilDue(Clock::time_point now) const;

private:
    Clock::time_point m_due{};
};
