// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ReportCadence.h"

#include "Tuning.h"

// Warm-up counts from construction, and the first report is due at once.
ReportCadence::ReportCadence(Clock::time_point now, unsigned seed, bool spreadWarmup)
    : m_warmFrom(now)
    , m_next(now)
    , m_random(seed)
    , m_spreadWarmup(spreadWarmup)
{
}

// From half to one and a half times `spacing`, at random.
ReportCadence::Clock::duration ReportCadence::spread(Clock::duration spacing)
{
    const double share = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
    // The share is in [0, 1), so a 200 ms spacing gives 100 ms up to just under 300 ms.
    return spacing / 2 + std::chrono::duration_cast<Clock::duration>(spacing * share);
}

void ReportCadence::asked(Clock::time_point now, bool anchored)
{
    const auto warming = now - m_warmFrom;
    // Warm only after Tuning::Warmup, and then only once anchored, or after Tuning::LongestWarmup
    // in any case.
    const bool warm = warming >= Tuning::Warmup && (anchored || warming >= Tuning::LongestWarmup);
    if (!warm)
        m_next = now + (m_spreadWarmup ? spread(Tuning::WarmupSpacing) : Clock::duration(Tuning::WarmupSpacing));
    else
        m_next = now + spread(Tuning::ReportSpacing);
}

void ReportCadence::warmUp(Clock::time_point now)
{
    // Setting the next report to now makes due() true at once.
    m_warmFrom = now;
    m_next = now;
}
