// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>
#include <vector>

// Where a tick starts in what a fake stream holds at `rate`: sound after a
// tenth of a second's quiet (the engine writes exact zeros between ticks).
inline std::vector<std::int64_t> tickStarts(const std::vector<std::int16_t> &audio, int rate)
{
    std::vector<std::int64_t> found;
    std::size_t quiet = std::size_t(rate);
    for (std::size_t f = 0; f < audio.size(); ++f) {
        if (audio[f] != 0 && quiet >= std::size_t(rate / 10))
            found.push_back(std::int64_t(f));
        quiet = audio[f] ? 0 : quiet + 1;
    }
    return found;
}
