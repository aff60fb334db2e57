// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Stopwatch.h"

void Stopwatch::reset()
{
    Hrs = Mins = Secs = 0;
}

void Stopwatch::advance()
{
    // At MaxHours:59:59 the count freezes and further calls change nothing, so Hrs never overflows
    // its 16-bit field.
    if (Hrs == MaxHours && Mins == 59 && Secs == 59)
        return;
    if (++Secs == 60) {
        Secs = 0;
        ++Mins;
    }
    if (Mins == 60) {
        Mins = 0;
        ++Hrs;
    }
}

QString Stopwatch::text() const
{
    // Pads to at least two digits; hours above 99 print in full, so 123 gives "123:00:00".
    const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    return two(Hrs) + u':' + two(Mins) + u':' + two(Secs);
}
