// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Report.h"

#include "Text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <map>
#include <set>
#include <sstream>

namespace bench {

using beat::format;

namespace {

// The value at fraction `p` of the sorted values, nearest rank; NaN for none.
double percentile(std::vector<double> values, double p)
{
    // An empty input gives NaN, which format writes as nan and jsonNumber then turns into null.
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    // The rank is rounded to the nearest index: with 20 values and p = 0.95, 0.95 × 19 + 0.5 =
    // 18.55 gives index 18. The min keeps a p above 1 in range.
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

// The mean of some intervals, their standard deviation and the largest
// distance of one from the mean; NaN for none.
struct Spread
{
    // NaN by default, so that a spread of no intervals formats as nan.
    double mean = NAN;
    double sd = NAN;
    double max = NAN;
};

Spread spreadOf(const std::vector<double> &v)
{
    if (v.empty())
        return {};
    // The fields start from zero, because std::max with a NaN as its first argument would return
    // that NaN.
    Spread s{0, 0, 0};
    for (double d : v)
        s.mean += d / double(v.size());
    for (double d : v) {
        s.sd += (d - s.mean) * (d - s.mean) / double(v.size());
        s.max = std::max(s.max, std::fabs(d - s.mean));
    }
    s.sd = std::sqrt(s.sd);
    return s;
}

// The median of figures as written: one of them when their count is odd,
// so that it reads as the rounds did.
std::string medianOf(const std::vector<std::string> &written)
{
    std::vector<double> values;
    for (const std::string &w : written)
        values.push_back(std::strtod(w.c_str(), nullptr));
    const double m = beat::median(values);
    // With an odd count, the median is one of the written figures, and that text is returned with
    // its own digits: "0.040" stays "0.040" and does not become "0.04".
    if (written.size() % 2)
        for (std::size_t i = 0; i < written.size(); ++i)
            if (values[i] == m)
                return written[i];
    // A whole median is written without decimals, as in 3; any other uses six significant digits,
    // as in 12.5.
    return format(m == std::floor(m) ? "%.0f" : "%.6g", m);
}

std::string jsonString(const std::string &s)
{
    // Only the quote and the backslash are escaped; every other byte, the Cyrillic UTF-8 included,
    // passes through as it is.
    std::string quoted = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

std::string jsonNumber(const std::string &figure)
{
    // An empty figure means that column never reported it.
    if (figure.empty())
        return "null";
    const double value = std::strtod(figure.c_str(), nullptr);
    // A finite figure keeps its own text; nan and inf, which JSON has no numbers for, become null.
    return std::isfinite(value) ? figure : "null";
}

// What the program aims at, by figure.
const std::map<std::string, std::string> &targets()
{
    // Keyed by figure name as summarise meets it; a figure absent here gets an empty target cell.
    // The targets are text shown as they are, not checked.
    static const std::map<std::string, std::string> t{
        {"missing_or_extra", "0"},
        {"pipewire_missing_or_extra", "0"},
        {"pipewire-2048_missing_or_extra", "0"},
        {"freeze_missing_or_extra", "0"},
        {"wine_missing_or_extra", "0"},
        {"sd_ms", "<= 0.05"},
        {"pipewire_sd_ms", "<= 0.05"},
        {"pipewire-2048_sd_ms", "<= 0.05"},
        {"freeze_sd_ms", "<= 0.05"},
        {"wine_sd_ms", "<= 0.05"},
        {"wine_sd_without_dropouts_ms", "<= 0.05"},
        {"max_deviation_ms", "<= 0.2"},
        {"pipewire_max_deviation_ms", "<= 0.2"},
        {"pipewire-2048_max_deviation_ms", "<= 0.2"},
        {"freeze_max_deviation_ms", "<= 0.2"},
        {"wine_max_deviation_ms", "<= 0.2"},
        {"wine_max_deviation_without_dropouts_ms", "<= 0.2"},
        {"latency_median_ms", "-1 ... 1"},
        {"pipewire_latency_median_ms", "-2 ... 2"},
        {"pipewire-2048_latency_median_ms", "-2 ... 2"},
        {"latency_p5_p95_ms", "<= 1"},
        {"cpu_running_pct", "<= 0.5"},
        {"cpu_idle_pct", "<= 0.05"},
        {"server_cpu_pct", "<= gtick"},
        {"pipewire_server_cpu_pct", "<= gtick"},
        {"pipewire-2048_server_cpu_pct", "<= gtick"},
        {"peak_rss_mb", "minimal + 1.5"},
        {"startup_ms", "minimal + 5"},
    };
    return t;
}

} // namespace

Figures figures(const beat::Recording &rec, double intervalMs, double firstMs, double seconds)
{
    const std::vector<double> &onsets = rec.onsets;
    // Ticks due from firstMs at each interval up to the end: 10 s, first at 500 ms and every 1000
    // ms give floor(9500 / 1000) + 1 = 10.
    const int expected = int(std::floor((seconds * 1000 - firstMs) / intervalMs)) + 1;
    std::vector<double> intervals, deviations, latencies;
    for (std::size_t i = 1; i < onsets.size(); ++i)
        intervals.push_back(onsets[i] - onsets[i - 1]);
    // Each onset against its due time; a missing tick shifts the index, so
    // the index is taken from the onset's nearest due time.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (double t : onsets) {
        // k is the nearest due index, so a tick that comes late or early by less than half an
        // interval keeps its own index.
        const double k = std::round((t - firstMs) / intervalMs);
        latencies.push_back(t - (firstMs + k * intervalMs));
        sx += k;
        sy += t;
        sxx += k * k;
        sxy += k * t;
    }
    const double n = double(onsets.size());
    // A least-squares line of onset time against index: its slope is the measured interval. With a
    // slope of 1000.05 at 1000 ms, drift_ppm is 50.
    const double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : NAN;
    const Spread all = spreadOf(intervals);
    const double mean = all.mean;
    // How far each interval is from the run's own mean: the evenness of the
    // beat, whatever the two clocks make of its tempo.
    for (double d : intervals)
        deviations.push_back(std::fabs(d - mean));
    // The share of intervals within 1 ms of the run's mean.
    const auto within1 = std::count_if(deviations.begin(), deviations.end(), [](double d) { return d <= 1.0; });
    const double latencyMedian = beat::median(latencies);
    std::vector<double> spread;
    for (double l : latencies)
        spread.push_back(std::fabs(l - latencyMedian));
    // Where the sound system drops audio, every tick after it comes that
    // much early or late: one interval off. Those are counted, and the beat
    // is also given without them.
    std::vector<double> clean;
    for (double d : intervals)
        if (std::fabs(d - intervalMs) <= beat::DropoutMs)
            clean.push_back(d);
    const Spread withoutDropouts = spreadOf(clean);
    const double maxLatency = latencies.empty() ? NAN : *std::max_element(latencies.begin(), latencies.end());
    // Corrected by the measured difference between the clocks: a mean of 999.9 with clocksPpm 100
    // becomes 999.9 × 1.0001 ≈ 1000.000.
    const double steadyMean = mean * (1 + rec.clocksPpm.value_or(0) * 1e-6);

    // Figures first met here take their table rows in this order, since summarise lists figures as
    // they first come.
    Figures f{
        {"ticks", format("%zu", onsets.size())},
        {"missing_or_extra", format("%d", std::abs(int(onsets.size()) - expected))},
        {"mean_interval_ms", format("%.3f", mean)},
        {"mean_error_ms", format("%.3f", std::fabs(mean - intervalMs))},
        {"mean_interval_steady_ms", format("%.3f", steadyMean)},
        {"mean_error_steady_ms", format("%.3f", std::fabs(steadyMean - intervalMs))},
        {"sd_ms", format("%.3f", all.sd)},
        {"max_deviation_ms", format("%.3f", all.max)},
        {"median_abs_deviation_ms", format("%.3f", beat::median(deviations))},
        {"within_1ms_pct",
         format("%.1f", deviations.empty() ? NAN : 100.0 * double(within1) / double(deviations.size()))},
        {"drift_ppm", format("%.1f", (slope / intervalMs - 1) * 1e6)},
        {"dropouts", format("%zu", intervals.size() - clean.size())},
        {"sd_without_dropouts_ms", format("%.3f", withoutDropouts.sd)},
        {"max_deviation_without_dropouts_ms", format("%.3f", withoutDropouts.max)},
        {"latency_median_ms", format("%.2f", latencyMedian)},
        {"latency_max_ms", format("%.2f", maxLatency)},
        {"latency_p95_spread_ms", format("%.2f", percentile(spread, 0.95))},
        {"latency_p5_p95_ms", format("%.2f", percentile(latencies, 0.95) - percentile(latencies, 0.05))},
    };
    if (!rec.firstSamples.empty()) {
        // The same against the click's first sample, which comes that much
        // before its attack.
        std::vector<double> first;
        for (double t : rec.firstSamples)
            first.push_back(t - (firstMs + std::round((t - firstMs) / intervalMs) * intervalMs));
        f.emplace_back("first_sample_latency_median_ms", format("%.2f", beat::median(first)));
    }
    // clocks_ppm is written only when the recording measured it.
    if (rec.clocksPpm)
        f.emplace_back("clocks_ppm", format("%.1f", *rec.clocksPpm));
    return f;
}

Figures readFigures(std::istream &in)
{
    Figures f;
    beat::eachLine(in, [&f](const std::string &name, std::istream &rest) {
        std::string value;
        // The value is read as one whitespace-delimited word and kept as text; a name with nothing
        // after it adds no figure.
        if (rest >> value)
            f.emplace_back(name, value);
    });
    return f;
}

Report summarise(const std::vector<Round> &rounds, const std::string &date, const std::string &machine,
                 int roundCount, double seconds)
{
    // Fixed column order: the first is ours, and the ratio is taken from the first over the
    // second.
    static const char *const Columns[] = {"kadanso", "gtick", "minimal"};
    std::vector<std::string> order; // figures as they first come
    std::set<std::string> seen;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> values; // who, figure
    Report report;
    for (const Round &round : rounds)
        for (const auto &[name, value] : round.figures) {
            values[{round.who, name}].push_back(value);
            if (seen.insert(name).second)
                order.push_back(name);
            // The report counts ours as heard when any of its rounds heard at least one tick.
            if (round.who == Columns[0] && name == "ticks" && std::strtod(value.c_str(), nullptr) > 0)
                report.oursHeard = true;
        }
    const auto &targetOf = targets();
    std::ostringstream md, json;
    md << format("Measured %s on %s; medians of %d rounds, %d s of ticks each.\n\n", date.c_str(), machine.c_str(),
                 roundCount, int(seconds));
    md << "| figure | КАДАНСО | gtick | minimal Qt | ratio to gtick | target |\n|---|---|---|---|---|---|\n";
    json << "{\"date\": " << jsonString(date) << ", \"machine\": " << jsonString(machine) << ", \"rounds\": " << roundCount
         << ", \"seconds\": " << int(seconds) << ", \"figures\": {";
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string &name = order[i];
        std::string m[3];
        // A figure that a column never reported leaves that cell empty here and null in the JSON.
        for (int c = 0; c < 3; ++c)
            if (const auto it = values.find({Columns[c], name}); it != values.end())
                m[c] = medianOf(it->second);
        std::string ratio;
        // A ratio needs both figures and a gtick value that is not zero: 0.040 over 0.080 gives
        // 0.50.
        if (!m[0].empty() && !m[1].empty() && std::strtod(m[1].c_str(), nullptr) != 0)
            ratio = format("%.2f", std::strtod(m[0].c_str(), nullptr) / std::strtod(m[1].c_str(), nullptr));
        const auto target = targetOf.find(name);
        md << "| " << name << " | " << m[0] << " | " << m[1] << " | " << m[2] << " | " << ratio << " | "
           << (target == targetOf.end() ? "" : target->second) << " |\n";
        // A comma goes before every entry but the first.
        json << (i ? ", " : "") << jsonString(name) << ": {";
        for (int c = 0; c < 3; ++c)
            json << (c ? ", " : "") << jsonString(Columns[c]) << ": " << jsonNumber(m[c]);
        json << "}";
    }
    // This closes the figures object and then the outer one.
    json << "}}\n";
    report.markdown = md.str();
    report.json = json.str();
    return report;
}

} // namespace bench
