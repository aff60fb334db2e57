// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>

// The bob's eight-step cycle and the length of a step at each speed.
namespace PendulumCycle {

struct Step
{
    int left;  // left edge of the bob, in twips
    bool tick; // an end of the swing: the tick sounds here
};

inline constexpr int RestLeft = 2400;
inline constexpr int MinSpeed = 1;
inline constexpr int MaxSpeed = 7;

inline constexpr std::array<Step, 8> Steps{{
    {2400, false},
    {3600, false},
    {4200, true},
    {3600, false},
    {2400, false},
    {1200, false},
    {480, true},
    {1200, false},
}};

// A step lasts speed / 3 seconds, in whole milliseconds rounded to the
// nearest, ties to even.
int stepMilliseconds(double seconds);

} // namespace PendulumCycle
