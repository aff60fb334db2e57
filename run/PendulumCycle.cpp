// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PendulumCycle.h"

#include <cfenv>
#include <cmath>

int PendulumCycle::stepMilliseconds(double seconds)
{
    // lrint rounds in the current mode; make sure it is to nearest, ties to even.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const long ms = std::lrint(seconds * 1000.0);
    std::fesetround(mode);
    return static_cast<int>(ms);
}
