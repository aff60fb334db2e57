// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The analysis of the probe's recordings: what a recording and the
// program's trace say, and whether the ticks fall where the presses put
// them. The end-to-end scenarios check through it; the benchmark reads the
// same recordings through it for its figures (bench/Report.h).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace beat {

// The program's beat at speed 1: a tick every four steps of 333 ms, the
// first two steps after the press that starts a run.
inline constexpr double IntervalMs = 4 * 333;
inline constexpr double FirstMs = 2 * 333;

// How far a tick may stray from where its run puts it. The probe times a
// tick to a few hundredths of a ms and the program places it to the frame,
// so anything near a millisecond is a fault.
inline constexpr double TickSlackMs = 1.0;

// An interval this much longer or shorter than it should be is audio the
// sound system dropped or held up (Wine's driver: 5-10 ms at a time). The
// beat otherwise keeps within 0.07 ms even under Wine, and this stays below
// TickSlackMs so that a dropout is never taken for a late tick.
inline constexpr double DropoutMs = 0.5;

// Dropouts of Wine's driver allowed in one run; more is no longer now and then.
inline constexpr int DropoutsPerRun = 2;

// How far apart the program may write two ticks beyond the interval: it
// places them by its fit of the stream's clock, which may be 150 ppm off
// the steady clock (0.2 ms in an interval). More is its schedule's fault.
inline constexpr double WrittenSlackMs = 0.2;

// How long before a tick a stall of the machine can still move it: the
// program writes a tick a step (333 ms) ahead, and takes a key within a few
// hundred ms even on a loaded machine.
inline constexpr double StallReachMs = 1000;

// The reference pulses: at least this many, each as late as the first to
// within this (the graph times both to the frame), at the rig's rate.
inline constexpr int ReferencePulses = 5;
inline constexpr double ReferenceAgreementMs = 0.02;
inline constexpr double GraphRate = 48000;

// The median; NaN for none.
double median(std::vector<double> values);

struct Stall
{
    double atMs; // when the probe's wake-up was due
    double forMs; // how late it came
};

// A probe's output; times in ms from the release of its first press.
struct Recording
{
    std::vector<double> presses;
    std::vector<double> onsets; // when each tick is heard: its attack
    std::vector<double> firstSamples; // of each tick, its click's first sample
    std::vector<std::pair<double, double>> references; // due, late
    std::vector<Stall> stalls;
    std::optional<double> originEpochMs; // the timeline's 0 on the wall clock
    std::optional<double> steadyMs; // and on the monotonic clock
    std::optional<double> clocksPpm;
};
Recording readRecording(std::istream &in);

// The program's trace of where it wrote its ticks (KADANSO_TRACE_TICKS).
struct Trace
{
    std::map<std::int64_t, double> written; // due (µs) -> ms into the stream, taken back ones left out
    long underruns = 0;
};
Trace readTrace(std::istream &in);

// A stretch of a recording's timeline.
struct Span
{
    double fromMs;
    double toMs;
};

// What a check found: a line for each thing it is sure of, and if it
// failed, why, and the stall of the machine the failure coincides with.
struct Verdict
{
    std::vector<std::string> found;
    std::string failure; // empty when it passed
    std::optional<Stall> stall;
    std::string stallWhere; // which recording, when a check reads two

    bool passed() const { return failure.empty(); }
    // 0 passed, 1 failed, 3 failed where the machine stalled.
    int status() const { return passed() ? 0 : stall ? 3 : 1; }
    // The lines to print: what was found, then why it failed.
    std::vector<std::string> lines() const;
};

// The ticks of the runs that the presses started and stopped, against when
// they fall due. `absoluteMs`: how far each run's median latency may be from
// zero. `trace`: the program's, to tell the sound system's dropouts.
Verdict checkRuns(const Recording &rec, double seconds, std::optional<double> absoluteMs, const Trace *trace);

// Every tick of `rec` on the beat that `first` heard start, to within
// `withinMs`. With `periodMs`, the ticks keep one beat of their own, to
// within TickSlackMs, which may be up to two periods and a half of the
// sound system's from the first (Wine's driver: a new stream is heard whole
// periods earlier or later than the last, which its position cannot show,
// and each stream's fit is anchored early on reports that err by a period
// either way, which leaves up to half a period between two streams' beats).
Verdict checkOnBeat(const Recording &first, const Recording &rec, double withinMs,
                    std::optional<double> periodMs = std::nullopt);

// At least `atLeast` ticks, the interval apart, none after `beforeEpochMs`.
Verdict checkTicks(const Recording &rec, std::optional<double> beforeEpochMs, int atLeast);

// The reference pulses each one quantum late, the forced one if any (0: none).
Verdict checkReference(const Recording &rec, int forcedQuantum);

// A failure found outside these checks (`what`), put down to a stall or not:
// whether the machine stalled between two moments on the wall clock.
Verdict checkStalled(const Recording &rec, double fromEpochMs, double toEpochMs, std::string what);

} // namespace beat
