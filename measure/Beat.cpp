// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Beat.h"

#include "Text.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <limits>
#include <utility>

namespace beat {

namespace {

constexpr double Forever = std::numeric_limits<double>::infinity();
constexpr Span Whole{-Forever, Forever};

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
    std::optional<double> shift; // with a period: the new beat, the same for every tick
    for (const double onset : rec.onsets) {
        const double t = *rec.steadyMs + onset - beat;
        double off = t - std::floor(t / IntervalMs + 0.5) * IntervalMs;
        double within = withinMs;
        if (periodMs) {
            if (!shift) {
                shift = off;
                if (std::fabs(*shift) > 2.5 * *periodMs)
                    return fail(v, format("the beat moved by %.1f ms, more than two periods and a half", *shift), rec,
                                {beforeTick(onset)});
            }
            off -= *shift;
            within = TickSlackMs;
        }
        if (std::fabs(off) > within) {
            // The tick itself or the one that set the beat.
            fail(v, format(periodMs ? "a tick %.1f ms off the new beat" : "a tick %.1f ms off the beat", off), rec,
                 {beforeTick(onset)});
            if (!v.stall && (v.stall = stallIn(first.stalls, {beforeTick(first.onsets.front())})))
                v.stallWhere = " of the first recording";
            return v;
        }
        ++n;
    }
    if (n < 2)
        return fail(v, format("%d ticks afterwards", n), rec, {Whole});
    if (shift)
        v.found.push_back(format("%d ticks afterwards, all on one beat, moved by %.1f ms", n, *shift));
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

} // namespace beat
