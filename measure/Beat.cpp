// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Beat.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <limits>
#include <set>
#include <sstream>
#include <utility>

namespace beat {

namespace {

constexpr double Forever = std::numeric_limits<double>::infinity();
constexpr Span Whole{-Forever, Forever};

[[gnu::format(printf, 1, 2)]] std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// The lines of a file that say something: not blank, not a '#' comment.
template<typename Each>
void eachLine(std::istream &in, Each each)
{
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string word;
        if (words >> word)
            each(word, words);
    }
}

// Whether the machine stalled in one of the stretches a failure concerns;
// the longest such stall.
//
// A failure is put down to a stall only where the stall could have caused
// it. What concerns a run (its count of ticks, its median latency, a tick
// against that median, its written or heard intervals) looks at the run from
// its press to the next press that starts a run, or the end: a late key or a
// late tick anywhere in it moves what was checked. What concerns one tick
// on its own (on the beat, after a moment, an interval, a reference pulse)
// looks at the StallReachMs before it. What has no time (an underrun, which
// the trace does not date; too few ticks) looks at the whole recording.
std::optional<Stall> stallIn(const std::vector<Stall> &stalls, const std::vector<Span> &spans)
{
    std::optional<Stall> found;
    for (const Stall &stall : stalls)
        for (const Span &span : spans)
            if (stall.atMs <= span.toMs && stall.atMs + stall.forMs >= span.fromMs
                && (!found || stall.forMs > found->forMs))
                found = stall;
    return found;
}

Verdict &fail(Verdict &v, std::string why, const Recording &rec, std::vector<Span> spans)
{
    v.failure = std::move(why);
    v.stall = stallIn(rec.stalls, spans);
    return v;
}

Span beforeTick(double ms) { return {ms - StallReachMs, ms}; }

} // namespace

double median(std::vector<double> values)
{
    if (values.empty() || std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); }))
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

std::vector<std::string> Verdict::lines() const
{
    std::vector<std::string> all = found;
    if (!failure.empty())
        all.push_back(failure);
    if (stall)
        all.push_back(format("the failure coincides with a stall of %.0f ms at %.0f ms%s", stall->forMs, stall->atMs,
                             stallWhere.c_str()));
    return all;
}

Recording readRecording(std::istream &in)
{
    Recording rec;
    eachLine(in, [&rec](const std::string &word, std::istream &rest) {
        double a = 0, b = 0;
        if (!(rest >> a))
            return;
        if (word == "press")
            rec.presses.push_back(a);
        else if (word == "onset")
            rec.firstSamples.push_back(a);
        else if (word == "attack")
            rec.onsets.push_back(a);
        else if (word == "reference" && rest >> b)
            rec.references.emplace_back(a, b);
        else if (word == "stall" && rest >> b)
            rec.stalls.push_back({a, b});
        else if (word == "origin")
            rec.originEpochMs = a;
        else if (word == "steady")
            rec.steadyMs = a;
        else if (word == "clocks")
            rec.clocksPpm = a;
    });
    if (rec.onsets.empty())
        rec.onsets = std::exchange(rec.firstSamples, {});
    return rec;
}

Trace readTrace(std::istream &in)
{
    Trace trace;
    eachLine(in, [&trace](const std::string &word, std::istream &rest) {
        std::string what;
        rest >> what;
        if (word == "stream" && what == "underrun") {
            long count = 0;
            if (rest >> count)
                trace.underruns += count;
            return;
        }
        std::int64_t due = 0, frame = 0;
        int rate = 0;
        if (word != "tick" || !(rest >> due >> frame >> rate) || rate <= 0)
            return;
        // The last place each tick was written, unless it was taken back from there.
        const double ms = double(frame) * 1000 / rate;
        if (what == "placed")
            trace.written[due] = ms;
        else if (const auto it = trace.written.find(due); what == "withdrawn" && it != trace.written.end() && it->second == ms)
            trace.written.erase(it);
    });
    return trace;
}

Verdict checkRuns(const Recording &rec, double seconds, std::optional<double> absoluteMs, const Trace *trace)
{
    Verdict v;
    // A press starts a run, the next stops it. A run's ticks fall due from
    // FirstMs after its press, every IntervalMs, until it stops or the
    // recording ends.
    struct Run
    {
        Span span; // where a stall would touch it: up to the next run's press
        std::size_t first, last; // its ticks, [first, last)
    };
    const double endMs = seconds * 1000;
    const std::vector<double> &presses = rec.presses;
    std::vector<double> due;
    std::vector<Run> runs;
    for (std::size_t p = 0; p < presses.size(); p += 2) {
        const double stop = p + 1 < presses.size() ? presses[p + 1] : endMs;
        Run run{{presses[p], p + 2 < presses.size() ? presses[p + 2] : endMs}, due.size(), 0};
        for (double d = presses[p] + FirstMs; d < stop; d += IntervalMs)
            due.push_back(d);
        run.last = due.size();
        runs.push_back(run);
    }
    const std::vector<double> &t = rec.onsets;
    const std::size_t n = t.size();

    if (trace && trace->underruns)
        return fail(v, format("the program let the device run dry %ld times", trace->underruns), rec, {Whole});
    if (n != due.size()) {
        // The first run heard with more or fewer ticks than it has; a tick
        // heard after a stop belongs to the run it should have ended.
        Span where = Whole;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const double from = r == 0 ? -Forever : runs[r].span.fromMs;
            const double to = r + 1 == runs.size() ? Forever : runs[r].span.toMs;
            const auto heard = std::count_if(t.begin(), t.end(), [&](double at) { return at >= from && at < to; });
            if (std::size_t(heard) != runs[r].last - runs[r].first) {
                where = runs[r].span;
                break;
            }
        }
        return fail(v, format("expected %zu ticks, heard %zu", due.size(), n), rec, {where});
    }
    std::vector<double> late(n);
    for (std::size_t i = 0; i < n; ++i)
        late[i] = t[i] - due[i];

    if (trace) {
        // The traced ticks in the order they fell due; the first ones are those heard.
        std::vector<double> written;
        for (const auto &[dueUs, ms] : trace->written)
            written.push_back(ms);
        if (written.size() < n)
            return fail(v, format("%zu ticks heard, %zu traced", n, written.size()), rec, {Whole});
        // Heard further apart or closer than written: the sound system
        // dropped or held up audio it had taken. The ticks after it are
        // judged as shifted by that much.
        int dropouts = 0;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            double shift = 0;
            int gaps = 0;
            for (std::size_t i = runs[r].first + 1; i < runs[r].last; ++i) {
                const double planned = written[i] - written[i - 1];
                if (std::fabs(planned - IntervalMs) > WrittenSlackMs)
                    return fail(v, format("ticks %zu and %zu written %.3f ms apart", i, i + 1, planned), rec,
                                {runs[r].span});
                const double gap = t[i] - t[i - 1] - planned;
                if (std::fabs(gap) > DropoutMs) {
                    v.found.push_back(format("ticks %zu and %zu heard %.2f ms apart, written %.2f ms apart: "
                                             "Wine dropped or held up audio",
                                             i, i + 1, t[i] - t[i - 1], planned));
                    shift += gap;
                    if (++gaps > DropoutsPerRun)
                        return fail(v, format("more than %d gaps in run %zu", DropoutsPerRun, r + 1), rec,
                                    {runs[r].span});
                }
                late[i] -= shift;
            }
            dropouts += gaps;
        }
        v.found.push_back(format("%zu ticks traced, written %.0f ms apart; %d gap(s) of Wine's driver", n, IntervalMs,
                                 dropouts));
    }

    for (std::size_t r = 0; r < runs.size(); ++r) {
        const Run &run = runs[r];
        if (run.first == run.last)
            continue;
        const double m = median({late.begin() + std::ptrdiff_t(run.first), late.begin() + std::ptrdiff_t(run.last)});
        for (std::size_t i = run.first; i < run.last; ++i)
            if (std::fabs(late[i] - m) > TickSlackMs)
                return fail(v, format("tick %zu heard %.2f ms after its due time, the run's median %.2f", i + 1, late[i], m),
                            rec, {run.span});
        if (absoluteMs && std::fabs(m) > *absoluteMs)
            return fail(v, format("median latency %.2f ms", m), rec, {run.span});
        v.found.push_back(format("run %zu: %zu ticks, median latency %.2f ms", r + 1, run.last - run.first, m));
    }
    return v;
}

Verdict checkOnBeat(const Recording &first, const Recording &rec, double withinMs, std::optional<double> periodMs)
{
    Verdict v;
    if (first.onsets.empty())
        return fail(v, "no tick before", first, {Whole});
    if (!first.steadyMs || !rec.steadyMs)
        return fail(v, "a recording gives no time on the monotonic clock", rec, {});
    // Where the first recording heard the run's first tick: the program
    // times a run from when it takes the key, which a loaded machine may
    // delay by a few hundred ms, and this is about the beat staying there.
    const double beat = *first.steadyMs + first.onsets.front();
    int n = 0;
    std::optional<double> shift; // by whole periods, the same for every tick
    for (const double onset : rec.onsets) {
        const double t = *rec.steadyMs + onset - beat;
        double off = t - std::floor(t / IntervalMs + 0.5) * IntervalMs;
        if (periodMs) {
            const double periods = std::floor(off / *periodMs + 0.5) * *periodMs;
            if (!shift)
                shift = periods;
            if (periods == *shift)
                off -= periods;
        }
        if (std::fabs(off) > withinMs) {
            // The tick itself or the one that set the beat.
            fail(v, format("a tick %.1f ms off the beat", off), rec, {beforeTick(onset)});
            if (!v.stall && (v.stall = stallIn(first.stalls, {beforeTick(first.onsets.front())})))
                v.stallWhere = " of the first recording";
            return v;
        }
        ++n;
    }
    if (n < 2)
        return fail(v, format("%d ticks afterwards", n), rec, {Whole});
    if (shift && *shift != 0)
        v.found.push_back(format("%d ticks afterwards, all on the beat moved by %.0f ms, whole periods", n, *shift));
    else
        v.found.push_back(format("%d ticks afterwards, all on the beat", n));
    return v;
}

Verdict checkTicks(const Recording &rec, std::optional<double> beforeEpochMs, int atLeast)
{
    Verdict v;
    const std::vector<double> &t = rec.onsets;
    if (int(t.size()) < atLeast)
        return fail(v, format("%zu ticks heard", t.size()), rec, {Whole});
    if (beforeEpochMs) {
        if (!rec.originEpochMs)
            return fail(v, "the recording gives no time on the wall clock", rec, {});
        const double moment = *beforeEpochMs - *rec.originEpochMs;
        const auto after = std::find_if(t.begin(), t.end(), [moment](double at) { return at > moment; });
        if (after != t.end())
            return fail(v, format("%zu ticks after the moment given, the first %.0f ms after it", std::size_t(t.end() - after),
                                  *after - moment),
                        rec, {{moment - StallReachMs, *after}});
    }
    for (std::size_t i = 1; i < t.size(); ++i)
        if (std::fabs(t[i] - t[i - 1] - IntervalMs) > TickSlackMs)
            return fail(v, format("interval %.2f ms", t[i] - t[i - 1]), rec, {beforeTick(t[i])});
    v.found.push_back(format("%zu ticks%s%s", t.size(), t.size() > 1 ? format(", %.0f ms apart", IntervalMs).c_str() : "",
                             beforeEpochMs ? ", none after the moment given" : ""));
    return v;
}

Verdict checkReference(const Recording &rec, int forcedQuantum)
{
    // The quanta PipeWire's graph runs at: powers of two, in frames.
    constexpr int SmallestQuantum = 64;
    constexpr int LargestQuantum = 8192;
    Verdict v;
    const auto &pulses = rec.references;
    if (int(pulses.size()) < ReferencePulses)
        return fail(v, format("%zu reference pulses heard", pulses.size()), rec, {Whole});
    const double late = pulses.front().second;
    for (const auto &[due, lateBy] : pulses)
        if (std::fabs(lateBy - late) > ReferenceAgreementMs)
            return fail(v, format("pulses %.3f and %.3f ms late", late, lateBy), rec,
                        {beforeTick(pulses.front().first), beforeTick(due)});
    const double frames = late * GraphRate / 1000;
    int quantum = SmallestQuantum;
    while (quantum <= LargestQuantum && std::fabs(frames - quantum) > 1) // to the frame
        quantum *= 2;
    if (quantum > LargestQuantum)
        return fail(v, format("pulses %.3f ms late, not a quantum", late), rec, {Whole});
    if (forcedQuantum && quantum != forcedQuantum)
        return fail(v, format("pulses %.3f ms late, not the forced quantum of %d", late, forcedQuantum), rec, {Whole});
    v.found.push_back(format("%zu pulses, each %.3f ms (a quantum of %d) after the graph says", pulses.size(), late, quantum));
    return v;
}

Verdict checkStalled(const Recording &rec, double fromEpochMs, double toEpochMs, std::string what)
{
    Verdict v;
    const double origin = rec.originEpochMs.value_or(NAN); // no origin, no stall found
    return fail(v, std::move(what), rec, {{fromEpochMs - origin, toEpochMs - origin}});
}

namespace {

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

Figures figures(const Recording &rec, double intervalMs, double firstMs, double seconds)
{
    const std::vector<double> &onsets = rec.onsets;
    const int expected = int(std::floor((seconds * 1000 - firstMs) / intervalMs)) + 1;
    std::vector<double> intervals, deviations, latencies;
    for (std::size_t i = 1; i < onsets.size(); ++i)
        intervals.push_back(onsets[i] - onsets[i - 1]);
    // Each onset against its due time; a missing tick shifts the index, so
    // the index is taken from the onset's nearest due time.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (double t : onsets) {
        const double k = std::round((t - firstMs) / intervalMs);
        latencies.push_back(t - (firstMs + k * intervalMs));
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
    const auto within1 = std::count_if(deviations.begin(), deviations.end(), [](double d) { return d <= 1.0; });
    const double latencyMedian = median(latencies);
    std::vector<double> spread;
    for (double l : latencies)
        spread.push_back(std::fabs(l - latencyMedian));
    // Where the sound system drops audio, every tick after it comes that
    // much early or late: one interval off. Those are counted, and the beat
    // is also given without them.
    std::vector<double> clean;
    for (double d : intervals)
        if (std::fabs(d - intervalMs) <= DropoutMs)
            clean.push_back(d);
    const Spread withoutDropouts = spreadOf(clean);
    const double maxLatency = latencies.empty() ? NAN : *std::max_element(latencies.begin(), latencies.end());
    const double steadyMean = mean * (1 + rec.clocksPpm.value_or(0) * 1e-6);

    Figures f{
        {"ticks", format("%zu", onsets.size())},
        {"missing_or_extra", format("%d", std::abs(int(onsets.size()) - expected))},
        {"mean_interval_ms", format("%.3f", mean)},
        {"mean_error_ms", format("%.3f", std::fabs(mean - intervalMs))},
        {"mean_interval_steady_ms", format("%.3f", steadyMean)},
        {"mean_error_steady_ms", format("%.3f", std::fabs(steadyMean - intervalMs))},
        {"sd_ms", format("%.3f", all.sd)},
        {"max_deviation_ms", format("%.3f", all.max)},
        {"median_abs_deviation_ms", format("%.3f", median(deviations))},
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
        f.emplace_back("first_sample_latency_median_ms", format("%.2f", median(first)));
    }
    if (rec.clocksPpm)
        f.emplace_back("clocks_ppm", format("%.1f", *rec.clocksPpm));
    return f;
}

Figures readFigures(std::istream &in)
{
    Figures f;
    eachLine(in, [&f](const std::string &name, std::istream &rest) {
        std::string value;
        if (rest >> value)
            f.emplace_back(name, value);
    });
    return f;
}

namespace {

// The median of figures as written: one of them when their count is odd,
// so that it reads as the rounds did.
std::string medianOf(const std::vector<std::string> &written)
{
    std::vector<double> values;
    for (const std::string &w : written)
        values.push_back(std::strtod(w.c_str(), nullptr));
    const double m = median(values);
    if (written.size() % 2)
        for (std::size_t i = 0; i < written.size(); ++i)
            if (values[i] == m)
                return written[i];
    return format(m == std::floor(m) ? "%.0f" : "%.6g", m);
}

std::string jsonString(const std::string &s)
{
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
    if (figure.empty())
        return "null";
    const double value = std::strtod(figure.c_str(), nullptr);
    return std::isfinite(value) ? figure : "null";
}

// What the program aims at, by figure.
const std::map<std::string, std::string> &targets()
{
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

Report summarise(const std::vector<Round> &rounds, const std::string &date, const std::string &machine,
                 int roundCount, double seconds)
{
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
        for (int c = 0; c < 3; ++c)
            if (const auto it = values.find({Columns[c], name}); it != values.end())
                m[c] = medianOf(it->second);
        std::string ratio;
        if (!m[0].empty() && !m[1].empty() && std::strtod(m[1].c_str(), nullptr) != 0)
            ratio = format("%.2f", std::strtod(m[0].c_str(), nullptr) / std::strtod(m[1].c_str(), nullptr));
        const auto target = targetOf.find(name);
        md << "| " << name << " | " << m[0] << " | " << m[1] << " | " << m[2] << " | " << ratio << " | "
           << (target == targetOf.end() ? "" : target->second) << " |\n";
        json << (i ? ", " : "") << jsonString(name) << ": {";
        for (int c = 0; c < 3; ++c)
            json << (c ? ", " : "") << jsonString(Columns[c]) << ": " << jsonNumber(m[c]);
        json << "}";
    }
    json << "}}\n";
    report.markdown = md.str();
    report.json = json.str();
    return report;
}

} // namespace beat
