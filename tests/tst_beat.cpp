// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The checker of the probe's recordings, on small recordings and traces
// each made to carry one fault (tests/fixtures/beat).
#include "Beat.h"

#include <QStringList>
#include <QTest>

#include <cmath>
#include <fstream>

namespace {

// Resolves a name under fixtures/beat; if it cannot be found, `qFatal` stops the whole test
// program instead of failing a single row.
std::string fixture(const QString &name)
{
    const QString path = QFINDTESTDATA("fixtures/beat/" + name);
    if (path.isEmpty())
        qFatal("no fixture %s", qPrintable(name));
    return path.toStdString();
}

// The stream is read through by `readRecording` and closed when this returns; the recording is
// handed back by value.
beat::Recording recording(const QString &name)
{
    std::ifstream in(fixture(name));
    return beat::readRecording(in);
}

// Turns the verdict's lines into a `QStringList` so that `contains` and `join` can be used on
// them.
QStringList linesOf(const beat::Verdict &verdict)
{
    QStringList lines;
    for (const std::string &line : verdict.lines())
        lines << QString::fromStdString(line);
    return lines;
}

// The verdict's status, and that it says `line` among its lines.
void expect(const beat::Verdict &verdict, int status, const QString &line)
{
    const QStringList lines = linesOf(verdict);
    // The line must match a whole line of the verdict, not part of one. When it does not, the
    // message shows everything the verdict said, and the status is not compared.
    QVERIFY2(lines.contains(line), qPrintable("said:\n" + lines.join('\n')));
    QCOMPARE(verdict.status(), status);
}

// The integers `Verdict::status()` returns for each outcome; no row here expects any other.
enum Status { Passed = 0, Failed = 1, Stalled = 3 };

} // namespace

class TestBeat : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a probe recording with the seconds it covers, an optional bound on each run's
    // median latency, an optional trace file, and the status and one line the verdict must give.
    void runs_data()
    {
        QTest::addColumn<QString>("probe");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("absolute"); // NaN: any median
        QTest::addColumn<QString>("trace");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // NaN stands for "no bound"; `runs` turns it into `std::nullopt`.
        const double any = NAN;
        // The unary plus turns the enum into an `int`, which the status column holds; QTest needs
        // a row's value to have the column's exact type.
        QTest::newRow("heard on the beat at the attack") << "runs-attack-good.txt" << 9.5 << 2.0 << "" << +Passed
                                                         << "run 1: 7 ticks, median latency 0.41 ms";
        QTest::newRow("a tick missing") << "runs-missing.txt" << 9.5 << 2.0 << "" << +Failed << "expected 7 ticks, heard 6";
        QTest::newRow("a tick too many") << "runs-extra.txt" << 9.5 << 2.0 << "" << +Failed << "expected 7 ticks, heard 8";
        // With no bound on the median, only the tick's distance from it fails the run: 1.91 − 0.41
        // = 1.5 ms.
        QTest::newRow("a tick 1.5 ms off the median")
            << "runs-off.txt" << 9.5 << any << "" << +Failed
            << "tick 4 heard 1.91 ms after its due time, the run's median 0.41";
        // Compare the row that follows: the same recording passes without a bound, so only the 2.0
        // ms bound fails it, since 3.00 > 2.0.
        QTest::newRow("the median 3 ms late") << "runs-late.txt" << 9.5 << 2.0 << "" << +Failed << "median latency 3.00 ms";
        QTest::newRow("the first sample on time, the attack late")
            << "runs-attack-late.txt" << 9.5 << 2.0 << "" << +Failed << "median latency 6.62 ms";
        QTest::newRow("3 ms late, no bound on the median")
            << "runs-late.txt" << 9.5 << any << "" << +Passed << "run 1: 7 ticks, median latency 3.00 ms";
        QTest::newRow("stopped") << "stop-good.txt" << 4.0 << any << "" << +Passed << "run 1: 1 ticks, median latency 0.41 ms";
        QTest::newRow("a tick after the stop") << "stop-after.txt" << 4.0 << any << "" << +Failed << "expected 1 ticks, heard 2";
        // After a restart, run 2 is judged on its own median (1.02 ms), not the first run's.
        QTest::newRow("a run of its own latency after a restart")
            << "restart-good.txt" << 5.5 << any << "" << +Passed << "run 2: 3 ticks, median latency 1.02 ms";
        // Status 3: the failure falls on a stall the recording shows, so it is told apart from a
        // plain failure.
        QTest::newRow("off where the machine stalled")
            << "runs-off-at-stall.txt" << 9.5 << any << "" << +Stalled
            << "the failure coincides with a stall of 85 ms at 4200 ms";
        // A stall in a different run is no excuse, and the status stays Failed.
        QTest::newRow("off, the stall in another run")
            << "restart-off-stall-before.txt" << 5.5 << any << "" << +Failed
            << "tick 3 heard 2.51 ms after its due time, the run's median 1.03";
        // With the trace, a gap between ticks heard (1339 ms) that is wider than the gap written
        // (1332 ms) is put down to the driver, and the run still passes.
        QTest::newRow("Wine: one gap of its driver")
            << "wine-one-gap.txt" << 9.5 << 10.0 << "wine-trace.log" << +Passed
            << "ticks 3 and 4 heard 1339.00 ms apart, written 1332.00 ms apart: Wine dropped or held up audio";
        // Same fixture as the row above; here the line checked is the run's summary, 3.77 ms, with
        // the ticks after the gap judged as shifted.
        QTest::newRow("Wine: the ticks after a gap judged as shifted")
            << "wine-one-gap.txt" << 9.5 << 10.0 << "wine-trace.log" << +Passed << "run 1: 7 ticks, median latency 3.77 ms";
        // Up to two such gaps in a run are put down to the driver; a third fails it.
        QTest::newRow("Wine: three gaps in a run")
            << "wine-three-gaps.txt" << 9.5 << 10.0 << "wine-trace.log" << +Failed << "more than 2 gaps in run 1";
        // The same recording passes its bound of 10, but the trace shows two ticks written
        // 1332.500 ms apart, which fails.
        QTest::newRow("Wine: written 1332.5 ms apart")
            << "runs-late.txt" << 9.5 << 10.0 << "wine-written-apart.log" << +Failed
            << "ticks 4 and 5 written 1332.500 ms apart";
        // An underrun shown in the trace fails a recording that otherwise passes.
        QTest::newRow("Wine: an underrun")
            << "runs-late.txt" << 9.5 << 10.0 << "wine-underrun.log" << +Failed << "the program let the device run dry 1 times";
        QTest::newRow("Wine: a tick taken back at a stop")
            << "wine-restart.txt" << 5.5 << any << "wine-restart.log" << +Passed << "run 2: 3 ticks, median latency 3.57 ms";
    }

    // A trace is read only when the row names one, and `checkRuns` gets a pointer into `traced`,
    // which lives until the call returns.
    void runs()
    {
        QFETCH(QString, probe);
        QFETCH(double, seconds);
        QFETCH(double, absolute);
        QFETCH(QString, trace);
        QFETCH(int, status);
        QFETCH(QString, says);
        std::optional<beat::Trace> traced;
        if (!trace.isEmpty()) {
            std::ifstream in(fixture(trace));
            traced = beat::readTrace(in);
        }
        // `std::optional(absolute)` deduces `std::optional<double>`, so both arms have one type.
        const std::optional<double> bound = std::isnan(absolute) ? std::nullopt : std::optional(absolute);
        expect(beat::checkRuns(recording(probe), seconds, bound, traced ? &*traced : nullptr), status, says);
    }

    // Each row pairs a first recording with a later probe, and gives the driver's period in ms
    // that the beat may move by.
    void onBeat_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::addColumn<double>("period"); // of the sound system's driver, where it may move the beat; 0: none
        QTest::newRow("on the beat") << "onbeat-first.txt" << "onbeat-good.txt" << +Passed
                                     << "3 ticks afterwards, all on the beat" << 0.0;
        // Wine's driver: a new stream's beat may move, by up to two periods
        // and a half, but every tick keeps it.
        QTest::newRow("a whole period early, where it may be") << "onbeat-first.txt" << "onbeat-period-early.txt" << +Passed
                                     << "3 ticks afterwards, all on one beat, moved by -10.2 ms" << 10.0;
        // Same recordings as the row above, but with period 0 no move is allowed, so the −10.2 ms
        // shift fails.
        QTest::newRow("a whole period early, where it may not be") << "onbeat-first.txt" << "onbeat-period-early.txt" << +Failed
                                     << "a tick -10.2 ms off the beat" << 0.0;
        QTest::newRow("half a period early, where it may be") << "onbeat-first.txt" << "onbeat-half-period.txt" << +Passed
                                     << "3 ticks afterwards, all on one beat, moved by -5.6 ms" << 10.0;
        // −30.2 ms is beyond two periods and a half, 2.5 × 10 = 25 ms.
        QTest::newRow("three periods early") << "onbeat-first.txt" << "onbeat-three-periods.txt" << +Failed
                                     << "the beat moved by -30.2 ms, more than two periods and a half" << 10.0;
        // A beat that moves is taken from the first tick; a later tick that strays 4 ms from it
        // fails even where moving is allowed.
        QTest::newRow("moved by 4 ms from its second tick, where it may move") << "onbeat-first.txt" << "onbeat-shifted.txt" << +Failed
                                     << "a tick 4.0 ms off the new beat" << 10.0;
        QTest::newRow("moved by 4 ms") << "onbeat-first.txt" << "onbeat-shifted.txt" << +Failed << "a tick 4.0 ms off the beat" << 0.0;
        // The first recording stalled where its tick fell, so the same shifted probe gives status
        // 3 rather than 1.
        QTest::newRow("moved, the first tick at a stall")
            << "onbeat-first-stalled.txt" << "onbeat-shifted.txt" << +Stalled
            << "the failure coincides with a stall of 60 ms at 400 ms of the first recording" << 0.0;
        QTest::newRow("a single tick") << "onbeat-first.txt" << "onbeat-one.txt" << +Failed << "1 ticks afterwards" << 0.0;
    }

    void onBeat()
    {
        QFETCH(QString, first);
        QFETCH(QString, probe);
        QFETCH(int, status);
        QFETCH(QString, says);
        QFETCH(double, period);
        // A period of 0 or less becomes `std::nullopt`: the beat may not move.
        expect(beat::checkOnBeat(recording(first), recording(probe), 3, period > 0 ? std::optional(period) : std::nullopt),
               status, says);
    }

    // Each row gives a probe, a moment in ms after the recording's origin after which no tick may
    // come (NaN: none), a least count of ticks, and the expected status and line.
    void ticks_data()
    {
        QTest::addColumn<QString>("probe");
        QTest::addColumn<double>("beforeMs"); // after the origin; NaN: no bound
        QTest::addColumn<int>("atLeast");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // Same recording as the row below: with the moment at 6000 ms no tick follows it, but at
        // 4000 ms one does, 830 ms after, i.e. 4830 ms from the origin.
        QTest::newRow("none after the stop") << "ticks-good.txt" << 6000.0 << 2 << +Passed
                                             << "3 ticks, 1332 ms apart, none after the moment given";
        QTest::newRow("one after the stop") << "ticks-good.txt" << 4000.0 << 2 << +Failed
                                            << "1 ticks after the moment given, the first 830 ms after it";
        // Four ticks are asked for, and the recording holds 3.
        QTest::newRow("too few") << "ticks-good.txt" << double(NAN) << 4 << +Failed << "3 ticks heard";
        QTest::newRow("an interval 2 ms long, at a stall")
            << "ticks-interval.txt" << double(NAN) << 2 << +Stalled << "interval 1334.00 ms";
    }

    // The moment is made absolute from the recording's origin; `originEpochMs` is dereferenced
    // without a check, so each fixture given a moment must carry an origin.
    void ticks()
    {
        QFETCH(QString, probe);
        QFETCH(double, beforeMs);
        QFETCH(int, atLeast);
        QFETCH(int, status);
        QFETCH(QString, says);
        const beat::Recording rec = recording(probe);
        std::optional<double> before;
        if (!std::isnan(beforeMs))
            before = *rec.originEpochMs + beforeMs;
        expect(beat::checkTicks(rec, before, atLeast), status, says);
    }

    // Quantum 0 forces none, and any quantum is accepted; a nonzero one is the quantum the pulses
    // must show.
    void reference_data()
    {
        QTest::addColumn<QString>("probe");
        QTest::addColumn<int>("quantum");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // 256 frames at 48 kHz is 256 / 48000 s = 5.333 ms.
        QTest::newRow("a quantum late") << "reference-256.txt" << 0 << +Passed
                                        << "6 pulses, each 5.333 ms (a quantum of 256) after the graph says";
        QTest::newRow("the forced quantum") << "reference-256.txt" << 256 << +Passed
                                            << "6 pulses, each 5.333 ms (a quantum of 256) after the graph says";
        // At 2048 the lag would be 42.667 ms; pulses at 5.333 ms do not match it.
        QTest::newRow("not the forced quantum") << "reference-256.txt" << 2048 << +Failed
                                                << "pulses 5.333 ms late, not the forced quantum of 2048";
        // Pulses must all lag by the same amount.
        QTest::newRow("uneven") << "reference-uneven.txt" << 0 << +Failed << "pulses 5.333 and 5.400 ms late";
        QTest::newRow("no quantum") << "reference-odd.txt" << 0 << +Failed << "pulses 7.000 ms late, not a quantum";
        // Three pulses are too few, where the good fixture has 6.
        QTest::newRow("too few") << "reference-few.txt" << 0 << +Failed << "3 reference pulses heard";
    }

    void reference()
    {
        QFETCH(QString, probe);
        QFETCH(int, quantum);
        QFETCH(int, status);
        QFETCH(QString, says);
        expect(beat::checkReference(recording(probe), quantum), status, says);
    }
};

// No application object is made; these checks use no event loop or widgets.
QTEST_APPLESS_MAIN(TestBeat)
#include "tst_beat.moc"
