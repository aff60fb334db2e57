// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

// Which frame of an output stream is heard at which moment of the steady
// clock, fitted over many reports of the sound server. A report can only lag
// the truth: PipeWire's pulse server moves a stream's position once a quantum
// and stamps the report with the time it answered. So the fit follows the
// upper envelope of the recent reports, not their mean, and one stale or
// jittered report moves nothing.
class AudioClock
{
public:
    using Clock = std::chrono::steady_clock;

    explicit AudioClock(int rate) : m_rate(rate) {}

    int rate() const { return m_rate; }

    // The server reports that `frame` was heard at `heardAt`.
    void addReport(Clock::time_point heardAt, double frame);
    std::size_t reportCount() const { return m_offsets.size(); }

    // Frames since the first report at the nominal rate.
    double nominalFrame(Clock::time_point t) const;
    // How far the stream runs ahead of nominalFrame(), by the recent reports.
    double offset() const;
    double frameAt(Clock::time_point t) const { return nominalFrame(t) + offset(); }

private:
    static constexpr std::size_t Window = 64;

    int m_rate;
    Clock::time_point m_origin{};
    std::deque<double> m_offsets; // newest last
};
