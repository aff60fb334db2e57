// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Reads a probe's output and prints the tick timing, one "name value" a line.
//   analyse FILE INTERVAL_MS FIRST_MS SECONDS
// INTERVAL_MS is the nominal interval between ticks, FIRST_MS when the first
// tick is due after the press, SECONDS how long the probe recorded. Deviations
// are from the run's own mean interval. Times are on the sound server's
// clock; the mean interval is also given on the steady clock, through the
// probe's estimate of how the two clocks differ.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// The mean of some intervals, their standard deviation and the largest
// distance of one from the mean; NaN for none.
struct Spread
{
    double mean = NAN;
    double sd = NAN;
    double max = NAN;
};

Spread spreadOf(const std::vector<double> &v)
{
    if (v.empty())
        return {};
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

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: analyse FILE INTERVAL_MS FIRST_MS SECONDS\n");
        return 2;
    }
    const double nominal = std::atof(argv[2]);
    const double first = std::atof(argv[3]);
    const double seconds = std::atof(argv[4]);
    std::FILE *f = std::fopen(argv[1], "r");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<double> onsets;
    char line[256];
    double value;
    double clocksPpm = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "onset %lf", &value) == 1)
            onsets.push_back(value);
        else
            std::sscanf(line, "clocks %lf", &clocksPpm);
    }
    std::fclose(f);

    const int expected = int(std::floor((seconds * 1000 - first) / nominal)) + 1;
    std::vector<double> intervals, deviations, latencies;
    for (std::size_t i = 1; i < onsets.size(); ++i)
        intervals.push_back(onsets[i] - onsets[i - 1]);
    // Each onset against its due time; a missing tick shifts the index, so
    // the index is taken from the onset's nearest due time.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (double t : onsets) {
        const double k = std::round((t - first) / nominal);
        latencies.push_back(t - (first + k * nominal));
        sx += k;
        sy += t;
        sxx += k * k;
        sxy += k * t;
    }
    const double n = double(onsets.size());
    const double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : NAN;
    const Spread all = spreadOf(intervals);
    const double mean = all.mean;
    // How far each interval is from the run's own mean: the evenness of the
    // beat, whatever the two clocks make of its tempo.
    for (double d : intervals)
        deviations.push_back(std::fabs(d - mean));
    std::size_t within1 = 0;
    for (double d : deviations)
        within1 += d <= 1.0;
    const double latencyMedian = median(latencies);
    std::vector<double> spread;
    for (double l : latencies)
        spread.push_back(std::fabs(l - latencyMedian));

    // Where the sound system itself drops a few ms of audio (Wine's driver
    // does when starved), every tick after it comes that much early or late:
    // one interval off by more than 2 ms. Those are counted, and the beat is
    // also given without them.
    std::vector<double> clean;
    for (double d : intervals)
        if (std::fabs(d - nominal) <= 2.0)
            clean.push_back(d);
    const Spread withoutDropouts = spreadOf(clean);

    const double maxLatency = latencies.empty() ? NAN : *std::max_element(latencies.begin(), latencies.end());
    std::printf("ticks %zu\n", onsets.size());
    std::printf("missing_or_extra %d\n", std::abs(int(onsets.size()) - expected));
    std::printf("mean_interval_ms %.3f\n", mean);
    std::printf("mean_error_ms %.3f\n", std::fabs(mean - nominal));
    const double steadyMean = mean * (1 + clocksPpm * 1e-6);
    std::printf("mean_interval_steady_ms %.3f\n", steadyMean);
    std::printf("mean_error_steady_ms %.3f\n", std::fabs(steadyMean - nominal));
    std::printf("sd_ms %.3f\n", all.sd);
    std::printf("max_deviation_ms %.3f\n", all.max);
    std::printf("median_abs_deviation_ms %.3f\n", median(deviations));
    std::printf("within_1ms_pct %.1f\n", deviations.empty() ? NAN : 100.0 * double(within1) / double(deviations.size()));
    std::printf("drift_ppm %.1f\n", (slope / nominal - 1) * 1e6);
    std::printf("dropouts %zu\n", intervals.size() - clean.size());
    std::printf("sd_without_dropouts_ms %.3f\n", withoutDropouts.sd);
    std::printf("max_deviation_without_dropouts_ms %.3f\n", withoutDropouts.max);
    std::printf("latency_median_ms %.2f\n", latencyMedian);
    std::printf("latency_max_ms %.2f\n", maxLatency);
    std::printf("latency_p95_spread_ms %.2f\n", percentile(spread, 0.95));
    std::printf("latency_p5_p95_ms %.2f\n", percentile(latencies, 0.95) - percentile(latencies, 0.05));
    return 0;
}
