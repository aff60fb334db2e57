// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <random>

// When to ask the sound system for a report: often while a fit starts, then
// a few times a second at irregular moments, so that the reports fall at
// every phase of the sound system's own period.
class ReportCadence
{
public:
    using Clock = std::chrono::steady_clock;

    // `spreadWarmup`: where the position moves in whole periods and reports
    // err both ways, warm-up reports at a fixed spacing would see it at only
    // a few phases of its period, and their median be off by up to half a
    // period, differently for each stream (seen under Wine: a reconnected
    // stream's ticks 5.8 ms off the first one's beat); there they are spread
    // at random too.
    ReportCadence(Clock::time_point now, unsigned seed, bool spreadWarmup);

    bool due(Clock::time_point now) const { return now >= m_next; }
    Clock::time_point next() const { return m_next; }
    // A report was asked for (or one asked for before is still on its way);
    // `anchored`: the fit has reports enough to anchor a run.
    void asked(Clock::time_point now, bool anchored);
    // A new fit starts: reports come often again, from now.
    void warmUp(Clock::time_point now);

private:
    Clock::duration spread(Clock::duration spacing);

    Clock::time_point m_warmFrom;
    Clock::time_point m_next;
    std::minstd_rand m_random;
    bool m_spreadWarmup;
};
