// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "OpenStream.h"
#include "Placement.h"
#include "StreamLife.h"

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
// dropped, never played late. A sound system that reads on past all it was
// given is not trusted with the stream again: the player opens another. A
// stop silences every tick due more than the stop window after it.
//
// Words, and their usual names in audio:
//   taken    frames the sound system has read from the stream: PulseAudio's
//            read index, the frames WASAPI no longer counts as padding
//   heard    the frame at the speaker now: the playback position, the read
//            index less the sink's latency
//   held     written and not yet taken: the buffer fill, WASAPI's padding
//   appends  a device that takes audio only at its end (WASAPI): nothing
//            written can be overwritten, only flushed with all it holds
//   fit      the audio clock: frame heard against the steady clock, a line
//            fitted to the position reports
//   anchor   where a run's first tick sits in the stream; the others
//            follow it by the nominal frames between ticks
//   attack   where the click is first heard (a fifth of its peak), not its
//            first sample
//
// Where each decision lives:
//   what a report means, settling, stalls and jumps      ReportReader
//   which frame is heard when                            AudioClock
//   when to ask for the next report                      ReportCadence
//   the run's ticks in frames                            RunSchedule
//   where a tick goes, how far to write ahead            placeTick(), Reach (Placement)
//   the click at the stream's rate, its attack           Click
//   what is queued and what a stop cancels               StreamQueue, end() here
//   when a stream is wanted, retried, kept after a run   StreamLife
//   the state of one open stream                         OpenStream
//   every number                                         Tuning
class TickEngine
{
public:
    using Clock = std::chrono::steady_clock;
    using Write = StreamQueue::Write;
    using Report = PositionReport;

    // What a device that takes audio only at its end reports: the frames it
    // has played since it last started from empty (opened, or flushed), and
    // those it holds that it has not yet taken to play, at `at`.
    struct DeviceReport
    {
        double played;
        std::int64_t held;
        Clock::time_point at;
    };
    // What such a device holds now, and room for how many frames more.
    struct DeviceState
    {
        std::int64_t held;
        std::int64_t room;
    };

    explicit TickEngine(unsigned seed = std::random_device{}());

    // The window's commands. A run is never 0; a tick of any run but the
    // current one is ignored.
    void begin(std::uint64_t run);
    void end(Clock::time_point at, Clock::time_point now);
    void play(std::span<const std::int16_t> samples, int sampleRate, Clock::time_point due, std::uint64_t run);

    // Whether an output stream is wanted, and when the next try to open one
    // may be made.
    bool wantsStream(Clock::time_point now) const { return m_life.wanted(now); }
    Clock::time_point retryAt() const { return m_life.retryAt(); }

    // A stream was opened at `rate` frames a second, starting at frame 0.
    void opened(int rate, SoundSystem system, Clock::time_point now);
    // The stream is gone; after a failure the next try waits a while.
    void closed(Clock::time_point now, bool failed);

    // Whether to ask the sound system for a report now; asked() once it was
    // asked for, or while one asked for before is still on its way.
    bool reportDue(Clock::time_point now) const { return m_stream && m_stream->cadence.due(now); }
    void asked(Clock::time_point now);
    void report(const Report &report);
    void report(const DeviceReport &report);
    // The sound system says the stream's device was suspended, or resumed.
    void suspended(bool on);

    // Places the ticks that are ready, keeps the silence ahead and returns
    // what to write now: for a sound system that lets what it holds be
    // written over, everything that changed, at absolute frames (nothing when
    // count is 0).
    Write service(Clock::time_point now);
    // For a device that takes audio only at its end: what to append now. Or,
    // with `flush`, nothing yet: the device must drop all it holds first
    // (then flushed(), and service() again).
    Write service(Clock::time_point now, const DeviceState &device);
    // The device dropped the `dropped` frames it held and not yet played,
    // and its position is now `played`; it starts again from empty.
    void flushed(std::int64_t dropped, double played, Clock::time_point now);

    // When to come back to the engine, at the latest, while a stream is open.
    Clock::time_point nextServiceAt() const;
    // How often a device was found with nothing left to play: the player
    // fell behind, and what it gave next was heard later than it was meant.
    std::uint64_t underruns() const { return m_underruns; }
    // The sound system read on past all the stream was given (it caught up
    // after a freeze). Its count of what it read is not to be trusted from
    // then on: PipeWire's pulse server (0.3.65) loses some of it while
    // catching up, and everything written after is written behind what it
    // plays. The player opens a new stream at once.
    bool ranDry() const { return m_stream && m_stream->ranDry; }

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

    const StreamQueue &queue() const;
    std::size_t pendingCount() const { return m_pending.size(); }

private:
    struct Pending
    {
        Clock::time_point due;
        std::uint64_t run;
    };

    // Takes in what a report means.
    void follow(ReportReader::Then then, Clock::time_point at);
    void takeBack(OpenStream::TakeBack what);
    // The stream is heard on another footing from now: a new fit, a new anchor.
    void refit(Clock::time_point now);
    // Places or drops the waiting ticks and keeps the silence ahead.
    Reach serve(Clock::time_point now);
    Reach reach(Clock::time_point now) const;
    // The run's queued ticks that can still be moved go back to wait.
    void withdraw(Clock::time_point now);
    // Silences the queued ticks due after `after` from `from` on.
    std::vector<StreamQueue::Tick> cancel(Clock::time_point after, std::int64_t from);
    // False while the tick must wait; true once it has been written or dropped.
    bool place(const Pending &tick, Clock::time_point now, const Reach &reach);

    std::uint64_t m_run = 0;
    bool m_runPlaced = false; // a tick of the run was written on some stream
    StreamLife m_life;
    std::vector<Pending> m_pending;
    std::vector<std::int16_t> m_source;
    int m_sourceRate = 0;
    std::optional<OpenStream> m_stream;
    std::uint64_t m_underruns = 0;
    std::minstd_rand m_random;
    std::function<void(const Traced &)> m_trace;
};
