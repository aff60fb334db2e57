// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ReportTime.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// The clocks as the adapter read them when the report came in: the wall
// clock at 1'700'000'000.250000 s.
const ClockReading ReadAt{std::chrono::system_clock::time_point(1'700'000'000s + 250ms),
                          std::chrono::steady_clock::time_point(5000s)};

} // namespace

class TestPulse : public QObject
{
    Q_OBJECT

private slots:
    // What a pulse server's timing report tells the engine: bytes read
    // become frames of our mono 16-bit stream, the sink's latency in
    // microseconds becomes frames at the stream's rate, and the stamp on the
    // wall clock moves to the steady clock by how long ago it was.
    void aTimingReportInTheEnginesUnits_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<qint64>("readBytes");
        QTest::addColumn<qint64>("sinkUs");
        QTest::addColumn<qint64>("stampSec");
        QTest::addColumn<qint64>("stampUs");
        QTest::addColumn<bool>("corrupt"); // the server cannot vouch for its read index
        QTest::addColumn<qint64>("taken");
        QTest::addColumn<double>("latency");
        QTest::addColumn<qint64>("agoUs"); // before the clocks were read

        QTest::newRow("48 kHz, stamped 3 ms before") << 48000 << qint64(96'000) << qint64(50'000)
                                                     << qint64(1'700'000'000) << qint64(247'000) << false
                                                     << qint64(48'000) << 2400.0 << qint64(3000);
        QTest::newRow("44.1 kHz, a latency between frames") << 44100 << qint64(441'002) << qint64(21'000)
                                                            << qint64(1'700'000'000) << qint64(250'000) << false
                                                            << qint64(220'501) << 926.1 << qint64(0);
        QTest::newRow("stamped across a second's turn") << 48000 << qint64(2) << qint64(0) << qint64(1'699'999'998)
                                                        << qint64(750'000) << false << qint64(1) << 0.0
                                                        << qint64(1'500'000);
        QTest::newRow("a read index it cannot vouch for") << 48000 << qint64(96'000) << qint64(50'000)
                                                          << qint64(1'700'000'000) << qint64(247'000) << true
                                                          << qint64(0) << 0.0 << qint64(0);
    }

    void aTimingReportInTheEnginesUnits()
    {
        QFETCH(int, rate);
        QFETCH(qint64, readBytes);
        QFETCH(qint64, sinkUs);
        QFETCH(qint64, stampSec);
        QFETCH(qint64, stampUs);
        QFETCH(bool, corrupt);
        QFETCH(qint64, taken);
        QFETCH(double, latency);
        QFETCH(qint64, agoUs);
        pa_timing_info info{};
        info.timestamp.tv_sec = time_t(stampSec);
        info.timestamp.tv_usec = suseconds_t(stampUs);
        info.read_index = readBytes;
        info.read_index_corrupt = corrupt;
        info.sink_usec = pa_usec_t(sinkUs);
        // What the engine does not read: nonsense, so that reading it shows.
        info.write_index = -1;
        info.transport_usec = 123'456'789;
        info.source_usec = 123'456'789;

        const std::optional<PositionReport> report = positionReport(info, rate, ReadAt);
        QCOMPARE(report.has_value(), !corrupt);
        if (!report)
            return;
        QCOMPARE(report->taken, taken);
        QVERIFY2(std::abs(report->latency - latency) < 1e-6, qPrintable(QString::number(report->latency)));
        QCOMPARE(report->at, ReadAt.steady - std::chrono::microseconds(agoUs));
    }
};

QTEST_GUILESS_MAIN(TestPulse)
#include "tst_pulse.moc"
