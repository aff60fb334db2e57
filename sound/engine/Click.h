// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The click as a stream plays it: at the stream's rate, and where in it a
// listener hears the tick. The click is nearly silent at first; what is
// heard is its attack, where its envelope first reaches a share of its peak
// (Tuning::AttackShare), so that is what must fall on the beat.
struct Click
{
    std::vector<std::int16_t> samples;
    std::int64_t attack = 0; // frames from the first sample

    static Click at(std::span<const std::int16_t> source, int sourceRate, int rate);
};

// Frames from the first sample to the attack, found from the sound itself.
std::int64_t attackOf(std::span<const std::int16_t> samples);
