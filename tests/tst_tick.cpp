// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Click.h"
#include "TickSound.h"
#include "WaveImage.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cmath>

namespace {

// Largest positive signed 16-bit sample, used to turn peaks into fractions of full scale.
constexpr double FullScale = 32767.0;

// The loudest sample between two moments, as a fraction of full scale.
double peakBetween(const WaveImage &wave, double fromMs, double toMs)
{
    // Milliseconds become a sample index, truncated. For example, 5 ms at 22050 Hz is 110.25,
    // which becomes index 110.
    const qsizetype from = qsizetype(fromMs * wave.sampleRate / 1000.0);
    // Clamped to the sample count, so a window reaching past the end reads up to the last sample.
    // An empty range gives a peak of 0.
    const qsizetype to = qMin(wave.samples.size(), qsizetype(toMs * wave.sampleRate / 1000.0));
    int peak = 0;
    for (qsizetype i = from; i < to; ++i)
        peak = qMax(peak, std::abs(int(wave.samples[i])));
    return peak / FullScale;
}

} // namespace

class TestTick : public QObject
{
    Q_OBJECT

private slots:
    // Offsets follow a WAV layout whose fmt chunk is 18 bytes, so the data starts at byte 46. The
    // 3720-byte image gives a RIFF size of 3720 - 8 = 3710. Its 3672 data bytes end at 46 + 3672 =
    // 3718, which leaves two trailing bytes that must be zero. Bytes per second is 22050 × 2.
    void headerFields_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("expected"); // text, or a little-endian number when numeric
        QTest::addColumn<uint>("number");

        QTest::newRow("RIFF") << 0 << 4 << QByteArray("RIFF") << 0u;
        QTest::newRow("RIFF size") << 4 << 4 << QByteArray() << 3710u;
        QTest::newRow("WAVE") << 8 << 4 << QByteArray("WAVE") << 0u;
        QTest::newRow("fmt") << 12 << 4 << QByteArray("fmt ") << 0u;
        QTest::newRow("fmt size") << 16 << 4 << QByteArray() << 18u;
        QTest::newRow("PCM") << 20 << 2 << QByteArray() << 1u;
        QTest::newRow("channels") << 22 << 2 << QByteArray() << 1u;
        QTest::newRow("rate") << 24 << 4 << QByteArray() << 22050u;
        QTest::newRow("bytes per second") << 28 << 4 << QByteArray() << 44100u;
        QTest::newRow("block align") << 32 << 2 << QByteArray() << 2u;
        QTest::newRow("bits") << 34 << 2 << QByteArray() << 16u;
        QTest::newRow("extension") << 36 << 2 << QByteArray() << 0u;
        QTest::newRow("data") << 38 << 4 << QByteArray("data") << 0u;
        QTest::newRow("data size") << 42 << 4 << QByteArray() << 3672u;
        QTest::newRow("trailing zeros") << 3718 << 2 << QByteArray() << 0u;
    }

    void headerFields()
    {
        QFETCH(int, offset);
        QFETCH(int, size);
        QFETCH(QByteArray, expected);
        QFETCH(uint, number);

        const QByteArray image = TickSound::read();
        QCOMPARE(image.size(), 3720);
        // An empty expected value selects a numeric check, and the field width chooses between a
        // 32-bit and a 16-bit little-endian read.
        if (!expected.isEmpty()) {
            QCOMPARE(image.mid(offset, size), expected);
        } else if (size == 4) {
            QCOMPARE(qFromLittleEndian<quint32>(image.constData() + offset), number);
        } else {
            QCOMPARE(uint(qFromLittleEndian<quint16>(image.constData() + offset)), number);
        }
    }

    void parsesAsMonoPcm()
    {
        const WaveImage wave = WaveImage::parse(TickSound::read());
        QVERIFY(wave.isMono16());
        QCOMPARE(wave.sampleRate, 22050);
        // The 3672 data bytes hold 1836 two-byte samples, which is about 83.3 ms at 22050 Hz.
        QCOMPARE(wave.samples.size(), 1836);
    }

    void envelopeIsAPercussiveClick()
    {
        const WaveImage wave = WaveImage::parse(TickSound::read());
        // The first 5 ms must stay under 2% of full scale.
        QVERIFY(peakBetween(wave, 0, 5) < 0.02);

        // Strict comparison keeps the earliest sample when several share the largest magnitude.
        qsizetype loudest = 0;
        for (qsizetype i = 0; i < wave.samples.size(); ++i) {
            if (std::abs(wave.samples[i]) > std::abs(wave.samples[loudest]))
                loudest = i;
        }
        // Index to milliseconds. For example, sample 220 gives 220 × 1000 / 22050 ≈ 9.98 ms.
        const double loudestMs = loudest * 1000.0 / wave.sampleRate;
        QVERIFY2(loudestMs > 8 && loudestMs < 13, qPrintable(QString::number(loudestMs)));
        QVERIFY(std::abs(wave.samples[loudest]) / FullScale > 0.9);

        // The decay is checked at two points: between 5% and 20% near 50 ms, and still 1.5% to 6%
        // over the last few milliseconds. That last window is clamped at sample 1836, about 83.3
        // ms.
        const double at50 = peakBetween(wave, 45, 55);
        QVERIFY2(at50 > 0.05 && at50 < 0.2, qPrintable(QString::number(at50)));
        const double atEnd = peakBetween(wave, 78, 84);
        QVERIFY2(atEnd > 0.015 && atEnd < 0.06, qPrintable(QString::number(atEnd)));
        QVERIFY(wave.samples.last() != 0); // it stops, it does not fade out
    }

    // Nearly silent at first, so the tick is heard at its attack: 6.6 ms
    // in, at whatever rate the stream plays it.
    void heardAtItsAttack_data()
    {
        QTest::addColumn<int>("rate");
        QTest::newRow("its own") << 22050;
        QTest::newRow("44.1 kHz") << 44100;
        QTest::newRow("48 kHz") << 48000;
    }

    void heardAtItsAttack()
    {
        QFETCH(int, rate);
        const WaveImage wave = WaveImage::parse(TickSound::read());
        // The samples are copied into a std::vector to pass them to Click::at along with the
        // source rate and the stream rate.
        const std::vector<std::int16_t> source(wave.samples.begin(), wave.samples.end());
        // The attack value is read as a sample count at the stream rate, so dividing by rate gives
        // milliseconds. The result must land near 6.6 ms at each of the three rates.
        const double ms = double(Click::at(source, wave.sampleRate, rate).attack) * 1000.0 / rate;
        QVERIFY2(ms > 6.4 && ms < 6.8, qPrintable(QString::number(ms)));
    }

    void unknownResourceIsEmpty()
    {
        // A name and type pair that is not present gives empty bytes rather than an error.
        QVERIFY(TickSound::readResource(QStringLiteral("WAVE"), QStringLiteral("TOC")).isEmpty());
    }

    // Each row breaks the image in one way: it has no bytes, has the wrong magic, is cut to 60
    // bytes (well short of its declared data), or declares a data chunk larger than the image.
    void malformedImagesParseEmpty_data()
    {
        QTest::addColumn<QByteArray>("image");
        const QByteArray good = TickSound::read();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not RIFF") << QByteArray("RIFX") + good.mid(4);
        QTest::newRow("cut short") << good.left(60);
        QByteArray huge = good;
        // Overwrites the data size at offset 42 with the largest positive 32-bit value.
        qToLittleEndian<quint32>(0x7fffffff, huge.data() + 42);
        QTest::newRow("data chunk runs past the end") << huge;
    }

    void malformedImagesParseEmpty()
    {
        QFETCH(QByteArray, image);
        // Parsing reports failure through an empty sample list.
        QVERIFY(WaveImage::parse(image).samples.isEmpty());
    }

    // MAKE_TICK and COMMITTED_TICK come from the build as path macros. The generator must exit
    // with 0, its output must match the committed file byte for byte, and that file must match
    // what TickSound::read returns.
    void committedTickIsWhatTheGeneratorMakes()
    {
        QTemporaryDir dir;
        const QString made = dir.filePath(QStringLiteral("tic.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral(MAKE_TICK), {made}), 0);
        QFile madeFile(made);
        QFile committed(QStringLiteral(COMMITTED_TICK));
        QVERIFY(madeFile.open(QIODevice::ReadOnly));
        QVERIFY(committed.open(QIODevice::ReadOnly));
        QCOMPARE(madeFile.readAll(), committed.readAll());
        // The first readAll left the file at its end, so without this seek the second read would
        // return nothing.
        committed.seek(0);
        QCOMPARE(committed.readAll(), TickSound::read());
    }
};

QTEST_GUILESS_MAIN(TestTick)
#include "tst_tick.moc"
