// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "AudioClock.h"

#include "Tuning.h"

#include <algorithm>
#include <vector>

void AudioClock::addReport(Clock::time_point heardAt, double frame)
{
    // After a reset the first report sets the origin, so its nominal frame is 0 and its offset is
    // simply the reported frame.
    if (m_offsets.empty())
        m_origin = heardAt;
    m_offsets.push_back({heardAt, frame - nominalFrame(heardAt)});
    // Keeps at most Tuning::FitWindow reports, oldest dropped first; except for Quantum, it also
    // drops those older than Tuning::FitMaxAge before the newest.
    while (m_offsets.size() > Tuning::FitWindow
           || (m_error != ReportError::Quantum && heardAt - m_offsets.front().at > Tuning::FitMaxAge))
        m_offsets.pop_front();
}

double AudioClock::nominalFrame(Clock::time_point t) const
{
    return std::chrono::duration<double>(t - m_origin).count() * m_rate;
}

double AudioClock::offset() const
{
    if (m_offsets.empty())
        return 0.0;
    // Late and Quantum reports can only lag, so the fit is the highest recent offset and a stale
    // low one changes nothing.
    if (m_error != ReportError::Both) {
        double highest = m_offsets.front().frames;
        for (const Offset &offset : m_offsets)
            highest = std::max(highest, offset.frames);
        return highest;
    }
    std::vector<double> sorted;
    for (const Offset &offset : m_offsets)
        sorted.push_back(offset.frames);
    // With an even count this takes the upper of the two middle values: four offsets give the one
    // sorted at index 2.
    const auto middle = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}
