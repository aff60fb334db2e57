// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Click.h"

#include "Resample.h"
#include "Tuning.h"

#include <algorithm>
#include <cstdlib>

Click Click::at(std::span<const std::int16_t> source, int sourceRate, int rate)
{
    // The attack is found after resampling, so it counts frames at the stream's rate.
    Click click{resample(source, sourceRate, rate)};
    click.attack = attackOf(click.samples);
    return click;
}

std::int64_t attackOf(std::span<const std::int16_t> samples)
{
    int peak = 0;
    for (const std::int16_t s : samples)
        peak = std::max(peak, std::abs(int(s)));
    // The attack is the first sample whose magnitude reaches Tuning::AttackShare of the peak.
    const auto reached = std::find_if(samples.begin(), samples.end(), [peak](std::int16_t s) {
        return std::abs(int(s)) >= Tuning::AttackShare * peak;
    });
    // Empty input gives 0; all-silent input also gives 0, since its first sample already reaches a
    // zero peak.
    return reached == samples.end() ? 0 : std::int64_t(reached - samples.begin());
}
