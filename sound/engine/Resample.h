// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>
#include <span>
#include <vector>

// 16-bit mono PCM from one sample rate to another, band-limited (windowed
// sinc), so the stream can run at the sink's own rate and the server need not
// resample. Done once per tick, on the player's thread.
std::vector<std::int16_t> resample(std::span<const std::int16_t> samples, int fromRate, int toRate);
