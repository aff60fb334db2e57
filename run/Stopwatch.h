// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <cstdint>

// Counts whole seconds as hours, minutes and seconds, one count per timer
// notification, and writes them as "00:00:00".
class Stopwatch
{
public:
    // Hours stop at the largest 16-bit value rather than turning negative.
    static constexpr std::int16_t MaxHours = INT16_MAX;

    void reset();
    void advance();
    QString text() const;

    std::int16_t Hrs = 0;
    std::int16_t Mins = 0;
    std::int16_t Secs = 0;
};
