// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "WaveImage.h"


namespace {

// Byte by byte: the callers have checked the bounds, and GCC's bounds warning
// under the sanitizers cannot see that through an unaligned 4-byte read.
quint32 u16(const QByteArray &b, qsizetype at)
{
    return quint32(quint8(b.at(at))) | quint32(quint8(b.at(at + 1))) << 8;
}

quint32 u32(const QByteArray &b, qsizetype at)
{
    return u16(b, at) | u16(b, at + 2) << 16;
}

} // namespace

WaveImage WaveImage::parse(const QByteArray &image)
{
    WaveImage wave;
    if (image.size() < 12 || !image.startsWith("RIFF") || image.mid(8, 4) != "WAVE")
        return wave;

    const qsizetype end = qMin<qsizetype>(image.size(), 8 + qsizetype(u32(image, 4)));
    bool haveFormat = false;
    for (qsizetype at = 12; at + 8 <= end;) {
        const QByteArray id = image.mid(at, 4);
        const qsizetype size = u32(image, at + 4);
        const qsizetype body = at + 8;
        if (size > end - body)
            return {};
        if (id == "fmt " && size >= 16) {
            wave.formatTag = u16(image, body);
            wave.channels = u16(image, body + 2);
            wave.sampleRate = int(u32(image, body + 4));
            wave.bitsPerSample = u16(image, body + 14);
            haveFormat = true;
        } else if (id == "data" && haveFormat && wave.formatTag == 1 && wave.bitsPerSample == 16) {
            wave.samples.resize(size / 2);
            for (qsizetype i = 0; i < wave.samples.size(); ++i)
                wave.samples[i] = std::int16_t(u16(image, body + 2 * i));
        }
        at = body + size + (size & 1);
    }
    return wave;
}
