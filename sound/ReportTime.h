// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "ReportReader.h"

#include <pulse/def.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sys/time.h>

// Our stream's frame: mono, 16-bit.
inline constexpr std::int64_t PulseFrameBytes = 2;

// The wall clock and the steady clock, read together.
struct ClockReading
{
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point steady;

    static ClockReading now() { return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()}; }
};

// When a sound server's timing report was true, on the steady clock. The
// report is stamped on the wall clock; `clocks` moves it over.
inline std::chrono::steady_clock::time_point reportTime(const timeval &stamp, const ClockReading &clocks)
{
    const auto reported = std::chrono::system_clock::time_point(std::chrono::seconds(stamp.tv_sec)
                                                                + std::chrono::microseconds(stamp.tv_usec));
    return clocks.steady - std::chrono::duration_cast<std::chrono::steady_clock::duration>(clocks.wall - reported);
}

// A pulse server's timing report on our stream of `rate` frames a second:
// how far it has read (in frames), how long until what it read last is
// heard (in frames) and when that was true. None when the server says its
// read index cannot be trusted.
inline std::optional<PositionReport> positionReport(const pa_timing_info &info, int rate, const ClockReading &clocks)
{
    if (info.read_index_corrupt)
        return std::nullopt;
    return PositionReport{info.read_index / PulseFrameBytes, double(info.sink_usec) * rate / 1e6,
                          reportTime(info.timestamp, clocks)};
}
