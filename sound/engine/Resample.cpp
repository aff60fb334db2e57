// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Resample.h"

#include "Tuning.h"

#include <algorithm>
#include <cmath>
#include <numbers>

std::vector<std::int16_t> resample(std::span<const std::int16_t> samples, int fromRate, int toRate)
{
    // Equal rates, or a rate that is not positive, give back a plain copy, so step never divides
    // by zero.
    if (fromRate == toRate || fromRate <= 0 || toRate <= 0)
        return {samples.begin(), samples.end()};
    constexpr int HalfTaps = Tuning::ResampleHalfTaps;
    // From 44100 to 48000, step is 0.91875: output sample 10 is drawn from around input position
    // 9.1875.
    const double step = double(fromRate) / toRate; // input samples per output sample
    // Only downsampling lowers it: 48000 to 24000 gives cutoff 0.5, which is the output's Nyquist.
    const double cutoff = std::min(1.0, 1.0 / step); // of the input's Nyquist
    // 1000 input samples at step 2 give 500 outputs; 1001 give 501.
    const auto count = std::size_t(std::ceil(samples.size() / step));
    std::vector<std::int16_t> out(count);
    for (std::size_t n = 0; n < count; ++n) {
        const double t = n * step;
        const auto centre = std::ptrdiff_t(std::floor(t));
        double sum = 0;
        // The taps run from floor(t)-HalfTaps+1 to floor(t)+HalfTaps; taps outside the input count
        // as silence.
        for (std::ptrdiff_t k = centre - HalfTaps + 1; k <= centre + HalfTaps; ++k) {
            if (k < 0 || k >= std::ptrdiff_t(samples.size()))
                continue;
            const double x = t - k;
            const double arg = std::numbers::pi * x * cutoff;
            const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / HalfTaps); // Hann
            // Scaling by cutoff keeps the gain at one when the passband narrows.
            sum += samples[std::size_t(k)] * cutoff * sinc * window;
        }
        // Ringing near full scale can overshoot, so the sum is clamped to the int16 range.
        out[n] = std::int16_t(std::clamp(std::lround(sum), -32768L, 32767L));
    }
    return out;
}
