// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <sys/time.h>

// When a sound server's timing report was true, on the steady clock. The
// report is stamped on the wall clock; the two clocks are read together here
// to move it over.
inline std::chrono::steady_clock::time_point reportTime(const timeval &stamp)
{
    const auto wallNow = std::chrono::system_clock::now();
    const auto steadyNow = std::chrono::steady_clock::now();
    const auto reported = std::chrono::system_clock::time_point(std::chrono::seconds(stamp.tv_sec)
                                                                + std::chrono::microseconds(stamp.tv_usec));
    return steadyNow - std::chrono::duration_cast<std::chrono::steady_clock::duration>(wallNow - reported);
}
