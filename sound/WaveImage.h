// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

// The PCM content of a RIFF/WAVE image.
struct WaveImage
{
    int formatTag = 0;
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    QList<std::int16_t> samples; // 16-bit PCM only; empty otherwise

    bool isMono16() const
    {
        return formatTag == 1 && channels == 1 && bitsPerSample == 16 && sampleRate > 0 && !samples.isEmpty();
    }

    // Reads the "fmt " and "data" chunks; a malformed image gives an empty result.
    static WaveImage parse(const QByteArray &image);
};
