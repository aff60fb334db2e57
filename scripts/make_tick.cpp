// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Writes the tick: a percussive click as a RIFF/WAVE image, 22050 Hz mono
// 16-bit, 1836 samples, followed by two zero bytes. Deterministic, so the
// committed resources/tic.wav can be rebuilt and checked.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int Rate = 22050;
constexpr int Count = 1836;

void put16(std::vector<unsigned char> &out, unsigned v)
{
    out.push_back(v & 0xff);
    out.push_back((v >> 8) & 0xff);
}

void put32(std::vector<unsigned char> &out, std::uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

void putId(std::vector<unsigned char> &out, const char *id)
{
    out.insert(out.end(), id, id + 4);
}

// Loudness over time, in ms: a whisper for 5 ms, a quick rise to the peak at
// 10 ms, a fast decay to a tenth by 50 ms and a slower tail to 3 % at the end.
double envelope(double ms)
{
    if (ms < 5.0)
        return 0.004 * ms / 5.0;
    if (ms < 10.0) {
        const double x = (ms - 5.0) / 5.0;
        return 0.004 + 0.996 * 0.5 * (1.0 - std::cos(M_PI * x));
    }
    const double t = ms - 10.0;
    return 0.83 * std::exp(-t / 12.9) + 0.17 * std::exp(-t / 40.0);
}

std::vector<double> click()
{
    const double pi2 = 2.0 * M_PI;
    std::uint32_t noise = 0x2545F491u;
    std::vector<double> wave(Count);
    double peak = 0.0;
    for (int i = 0; i < Count; ++i) {
        const double s = double(i) / Rate;
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (double(noise >> 8) / double(1u << 24)) * 2.0 - 1.0;
        // A wooden knock: two inharmonic partials and a breath of noise that
        // fades faster than the tone.
        const double tone = 0.62 * std::sin(pi2 * 1240.0 * s) + 0.28 * std::sin(pi2 * 2870.0 * s + 0.7)
                            + 0.10 * hiss * std::exp(-s * 1000.0 / 8.0);
        wave[i] = tone;
        peak = std::max(peak, std::fabs(tone));
    }
    // Normalise the carrier so the envelope alone sets the loudness.
    for (int i = 0; i < Count; ++i)
        wave[i] = wave[i] / peak * envelope(1000.0 * i / Rate);
    return wave;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tick OUTPUT.wav\n");
        return 2;
    }
    const std::vector<double> wave = click();
    double peak = 0.0;
    for (double v : wave)
        peak = std::max(peak, std::fabs(v));

    std::vector<unsigned char> out;
    putId(out, "RIFF");
    put32(out, 3710);
    putId(out, "WAVE");
    putId(out, "fmt ");
    put32(out, 18);
    put16(out, 1);        // linear PCM
    put16(out, 1);        // mono
    put32(out, Rate);
    put32(out, Rate * 2); // bytes per second
    put16(out, 2);        // block alignment
    put16(out, 16);       // bits per sample
    put16(out, 0);        // no format extension
    putId(out, "data");
    put32(out, Count * 2);
    for (double v : wave) {
        const long s = std::lround(v / peak * 0.94 * 32767.0);
        put16(out, std::uint16_t(std::int16_t(s)));
    }
    put16(out, 0);

    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
