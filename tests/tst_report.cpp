// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The benchmark's figures of a recording and its report over the rounds, on
// small recordings and rounds (tests/fixtures/bench).
#include "Report.h"

#include <QStringList>
#include <QTest>

#include <fstream>

namespace {

std::string fixture(const QString &name)
{
    const QString path = QFINDTESTDATA("fixtures/bench/" + name);
    if (path.isEmpty())
        qFatal("no fixture %s", qPrintable(name));
    return path.toStdString();
}

// Three rounds of ours and the peer's, one of the minimal window's.
std::vector<bench::Round> rounds()
{
    std::vector<bench::Round> all;
    for (const char *name : {"kadanso.1", "kadanso.2", "kadanso.3", "gtick.1", "gtick.2", "gtick.3", "minimal.1"}) {
        std::ifstream in(fixture(QString("summary/") + name));
        all.push_back({QString(name).section('.', 0, 0).toStdString(), bench::readFigures(in)});
    }
    return all;
}

} // namespace

class TestReport : public QObject
{
    Q_OBJECT

private slots:
    // Five ticks 1332.0, 1332.2, 1331.8 and, after 3 ms of dropped audio,
    // 1335.0 ms apart, each heard 0.4 ms late but for the third (0.6) and
    // the last (3.4), its first sample 6.62 ms before.
    void figures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("ticks") << "ticks" << "5";
        QTest::newRow("missing") << "missing_or_extra" << "0";
        QTest::newRow("mean") << "mean_interval_ms" << "1332.750";
        QTest::newRow("mean error") << "mean_error_ms" << "0.750";
        QTest::newRow("sd") << "sd_ms" << "1.307";
        QTest::newRow("max deviation") << "max_deviation_ms" << "2.250";
        QTest::newRow("within 1 ms") << "within_1ms_pct" << "75.0";
        QTest::newRow("dropouts") << "dropouts" << "1";
        QTest::newRow("sd without dropouts") << "sd_without_dropouts_ms" << "0.163";
        QTest::newRow("max without dropouts") << "max_deviation_without_dropouts_ms" << "0.200";
        QTest::newRow("latency median, at the attack") << "latency_median_ms" << "0.40";
        QTest::newRow("latency of the first sample") << "first_sample_latency_median_ms" << "-6.22";
        QTest::newRow("latency max") << "latency_max_ms" << "3.40";
        QTest::newRow("clocks") << "clocks_ppm" << "-3.5";
    }

    void figures()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        std::ifstream in(fixture("figures.txt"));
        const bench::Figures all = bench::figures(beat::readRecording(in), beat::IntervalMs, beat::FirstMs, 6.5);
        const auto found = std::find_if(all.begin(), all.end(), [&](const auto &f) { return f.first == name.toStdString(); });
        QVERIFY(found != all.end());
        QCOMPARE(QString::fromStdString(found->second), value);
    }

    void summary_data()
    {
        QTest::addColumn<QString>("row");
        QTest::newRow("the median, the ratio, the target") << "| sd_ms | 0.010 | 0.020 |  | 0.50 | <= 0.05 |";
        QTest::newRow("the median as written") << "| peak_rss_mb | 32.1367 | 22.7891 | 29.7031 | 1.41 | minimal + 1.5 |";
        QTest::newRow("ours alone") << "| wine_dropouts | 1 |  |  |  |  |";
        QTest::newRow("the window alone") << "| startup_ms |  |  | 68.1 |  | minimal + 5 |";
    }

    void summary()
    {
        QFETCH(QString, row);
        const bench::Report report = bench::summarise(rounds(), "2026-12-13", "2 cores", 3, 30.5);
        const QStringList lines = QString::fromStdString(report.markdown).split('\n');
        QVERIFY2(lines.contains(row), qPrintable(lines.join('\n')));
    }

    // What a reader of the JSON gets where a figure is missing or no number,
    // and the machine's name with what JSON must escape.
    void json_data()
    {
        QTest::addColumn<QString>("part");
        QTest::newRow("a missing figure as null") << "\"sd_ms\": {\"kadanso\": 0.010, \"gtick\": 0.020, \"minimal\": null}";
        QTest::newRow("no number as null") << "\"sd_without_dropouts_ms\": {\"kadanso\": 0.050, \"gtick\": null, \"minimal\": null}";
        QTest::newRow("the machine escaped") << "\"machine\": \"2 \\\"big\\\" cores\\\\x86\"";
    }

    void json()
    {
        QFETCH(QString, part);
        std::vector<bench::Round> all = rounds();
        all.push_back({"kadanso", {{"sd_without_dropouts_ms", "0.050"}}});
        all.push_back({"gtick", {{"sd_without_dropouts_ms", "nan"}}});
        const bench::Report report = bench::summarise(all, "2026-12-13", "2 \"big\" cores\\x86", 3, 30.5);
        QVERIFY2(report.json.find(part.toStdString()) != std::string::npos, report.json.c_str());
    }

    // A benchmark that heard none of our ticks measured nothing, whatever it
    // heard of the peer's.
    void oursHeard_data()
    {
        QTest::addColumn<QString>("ours"); // our ticks in the one round, empty: no round of ours
        QTest::addColumn<bool>("heard");
        QTest::newRow("ticks") << "23" << true;
        QTest::newRow("none") << "0" << false;
        QTest::newRow("no number") << "nan" << false;
        QTest::newRow("no round of ours") << "" << false;
    }

    void oursHeard()
    {
        QFETCH(QString, ours);
        QFETCH(bool, heard);
        std::vector<bench::Round> all{{"gtick", {{"ticks", "23"}}}};
        if (!ours.isEmpty())
            all.push_back({"kadanso", {{"ticks", ours.toStdString()}}});
        QCOMPARE(bench::summarise(all, "2026-12-13", "2 cores", 1, 6.5).oursHeard, heard);
    }
};

QTEST_APPLESS_MAIN(TestReport)
#include "tst_report.moc"
