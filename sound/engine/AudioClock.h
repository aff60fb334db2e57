// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

// How a sound system's position reports err, which decides how they are fitted.
enum class ReportError {
    // A report can only lag the truth: PulseAudio stamps it when it answers,
    // PipeWire moves a position once a quantum. The fit is the upper
    // envelope of the recent reports, so one stale report moves nothing.
    Late,
    // As Late, and the position moves in whole quanta (PipeWire's pulse
    // server). Its latency leaves out two quanta: the one just taken, which
    // the position already counts, and the one the device still holds
    // ahead of it (a driver wakes when a quantum and its headroom are left;
    // only the headroom is reported). The quantum is learnt from the steps
    // of the position.
    Quantum,
    // A report errs either way, by up to a period (WASAPI: the position moves
    // in whole periods and is stamped when it is read). The fit is the median.
    Both,
};

// Frames in `d` at `rate`, rounded down.
inline std::int64_t framesIn(std::chrono::steady_clock::duration d, int rate)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count() * rate / 1'000'000;
}

// Which frame of an output stream is heard at which moment of the steady
// clock, fitted over the recent reports of the sound system.
class AudioClock
{
public:
    using Clock = std::chrono::steady_clock;

    AudioClock(int rate, ReportError error) : m_rate(rate), m_error(error) {}

    int rate() const { return m_rate; }
    std::int64_t frames(Clock::duration d) const { return framesIn(d, m_rate); }
    ReportError error() const { return m_error; }

    // The sound system reports that `frame` was heard at `heardAt`.
    void addReport(Clock::time_point heardAt, double frame);
    std::size_t reportCount() const { return m_offsets.size(); }
    // Forgets every report, after a jump: the next one starts a new fit.
    void reset() { m_offsets.clear(); }

    // Frames since the first report at the nominal rate.
    double nominalFrame(Clock::time_point t) const;
    // How far the stream runs ahead of nominalFrame(), by the recent reports.
    double offset() const;
    double frameAt(Clock::time_point t) const { return nominalFrame(t) + offset(); }
    // How far a report of `frame` heard at `heardAt` is from the fit, in frames.
    double deviation(Clock::time_point heardAt, double frame) const { return frame - frameAt(heardAt); }

private:
    struct Offset
    {
        Clock::time_point at;
        double frames;
    };

    int m_rate;
    ReportError m_error;
    Clock::time_point m_origin{};
    std::deque<Offset> m_offsets; // the recent reports (Tuning::FitWindow), newest last
};
