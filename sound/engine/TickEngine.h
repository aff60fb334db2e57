// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "AudioClock.h"
#include "RunSchedule.h"
#include "StreamQueue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <vector>

// Every decision about the ticks of a continuously running output stream,
// with no sound system attached: an adapter opens the stream, passes on what
// the sound system reports and writes what this returns, and decides nothing.
//
// The run announces each tick ahead of time with its due time on the steady
// clock. Its ticks are written, as soon as the fit of the position reports
// allows, at the frames heard at their due times; silence fills every gap
// and is kept well ahead of what the sound system has taken, but never more
// than a fixed horizon beyond the last position it reported, however long it
// stops taking audio. A stall or a jump of the position starts a new fit and
// moves every tick that can still be moved; a tick whose time has passed is
// dropped, never played late.
class TickEngine
{
public:
    using Clock = std::chrono::steady_clock;
    using Write = StreamQueue::Write;

    // Where the stream was at `at`: the sound system had taken `taken` frames,
    // and the frame heard then was `latency` frames before that.
    struct Report
    {
        std::int64_t taken;
        double latency;
        Clock::time_point at;
    };

    // Silence kept queued ahead of what the sound system has taken: more than
    // a freeze of the whole program plus this machine's late wake-ups.
    static constexpr auto Ahead = std::chrono::milliseconds(800);
    // Nothing is queued further than this beyond the last reported position:
    // the silence ahead, from a report as old as they get. A tick announced
    // further ahead (a step at the slowest speed) waits for the queue to
    // reach it, which still leaves it written a second before it is due.
    static constexpr auto Horizon = std::chrono::milliseconds(1500);
    // A tick only just missed sounds late; one missed by more is dropped.
    static constexpr auto LateLimit = std::chrono::milliseconds(20);

    explicit TickEngine(unsigned seed = std::random_device{}());

    // The window's commands. A run is never 0; a tick of any run but the
    // current one is ignored.
    void begin(std::uint64_t run);
    void end(Clock::time_point at, Clock::time_point now);
    void play(std::span<const std::int16_t> samples, int sampleRate, Clock::time_point due, std::uint64_t run);

    // Whether an output stream is wanted: while a run is on, and for a while
    // after it, ready for a quick restart.
    bool wantsStream(Clock::time_point now) const;
    // When the next try to open a stream may be made.
    Clock::time_point retryAt() const { return m_retryAt; }

    // A stream was opened at `rate` frames a second, starting at frame 0.
    void opened(int rate, ReportError error, Clock::time_point now);
    // The stream is gone; after a failure the next try waits a while.
    void closed(Clock::time_point now, bool failed);

    // Whether to ask the sound system for a report now: often while a fit
    // starts, then a few times a second at irregular moments, so that the
    // reports fall at every phase of the sound system's own period.
    bool reportDue(Clock::time_point now);
    // When to come back to the engine, at the latest, while a stream is open.
    Clock::time_point nextServiceAt() const;
    void report(const Report &report);
    // The sound system says the stream's device was suspended, or resumed:
    // while suspended nothing is heard, whatever the position does (PipeWire
    // keeps it moving on a driver of its own), and afterwards the stream is
    // heard on another footing.
    void suspended(bool on);

    // Places the ticks that are ready, keeps the silence ahead and returns
    // what to write now (nothing when count is 0).
    Write service(Clock::time_point now);

    // Ticks drop out of their run when their time passes with no stream.
    void dropPast(Clock::time_point now);

    // What became of a tick on the stream: written at `frame` (counted from
    // the stream's start, at `rate`), or written over with silence there.
    // A trace of these tells what the stream should sound like, apart from
    // what the sound system then does with it.
    struct Traced
    {
        bool placed;
        Clock::time_point due;
        std::int64_t frame;
        int rate;
    };
    void setTrace(std::function<void(const Traced &)> trace) { m_trace = std::move(trace); }

    const StreamQueue &queue() const { return m_queue; }
    std::size_t pendingCount() const { return m_pending.size(); }

private:
    struct Pending
    {
        Clock::time_point due;
        std::uint64_t run;
    };

    std::int64_t frames(Clock::duration d) const;
    std::size_t anchorReports() const;
    // Whether a report this far from the fit is more than its kind of error.
    bool isStray(double deviation) const;
    // The first frame the sound system can still take.
    std::int64_t earliest(Clock::time_point now) const;
    // The last frame that may be queued.
    std::int64_t bound() const { return m_taken + frames(Horizon); }
    // Ticks are held back while the position stands still or the sound
    // system does not answer: they would not be heard on time.
    void hold();
    // The run's queued ticks that can still be moved go back to wait (asked
    // for with m_withdraw, done at the next service, which knows the time).
    void withdrawTicks(Clock::time_point now);
    // The fit starts again from a report that `frame` was heard `at`.
    void restartFit(Clock::time_point at, double frame);
    // Silences the queued ticks due after `after` from `from` on.
    std::vector<StreamQueue::Tick> cancel(Clock::time_point after, std::int64_t from);
    // False while the tick must wait; true once it has been written or dropped.
    bool place(const Pending &tick, Clock::time_point now);

    std::uint64_t m_run = 0;
    Clock::time_point m_endedAt{};
    Clock::time_point m_retryAt{};
    std::vector<Pending> m_pending;
    std::vector<std::int16_t> m_source;
    int m_sourceRate = 0;
    std::vector<std::int16_t> m_click; // the source at the stream's rate

    std::optional<AudioClock> m_clock;
    RunSchedule m_schedule;
    StreamQueue m_queue;
    double m_latency = 0;
    std::int64_t m_taken = 0; // the furthest position reported
    std::optional<std::int64_t> m_firstTaken; // before the stream settled
    bool m_settled = false;
    std::optional<std::int64_t> m_lastTaken; // by the last report
    std::int64_t m_quantum = 0; // the smallest step of the position, where it moves in quanta
    Clock::time_point m_movedAt{}; // when the reported position last moved
    Clock::time_point m_lastReportAt{};
    bool m_holding = false;
    bool m_suspended = false;
    bool m_withdraw = false;
    int m_strays = 0; // in a row
    std::uint8_t m_recentStrays = 0; // among the last eight reports, a bit each
    Clock::time_point m_warmFrom{};
    Clock::time_point m_nextReport{};
    Clock::time_point m_servedAt{};
    std::minstd_rand m_random;
    std::function<void(const Traced &)> m_trace;
};
