// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TickEngine.h"

#include "Resample.h"
#include "Tuning.h"

#include <algorithm>
#include <cmath>
#include <utility>

TickEngine::TickEngine(unsigned seed)
    : m_random(seed)
{
}

void TickEngine::begin(std::uint64_t run)
{
    m_run = run;
    // No tick of the new run has been written yet; opened() uses this to tell whether a stream
    // joins a run already heard.
    m_runPlaced = false;
    m_life.runBegan();
    if (m_stream)
        m_stream->schedule.restart();
}

void TickEngine::end(Clock::time_point at, Clock::time_point now)
{
    // With run 0, every pending tick is gone, and every later play() of the old run is dropped.
    m_run = 0;
    m_pending.clear();
    m_life.runEnded(now);
    // Written over where the sound system allows it; where the device was
    // given the tick already, the next service asks for a flush.
    if (m_stream && m_stream->reports.clock().reportCount() > 0)
        cancel(at + Tuning::StopWindow, reach(now).earliest());
}

void TickEngine::play(std::span<const std::int16_t> samples, int sampleRate, Clock::time_point due, std::uint64_t run)
{
    // Ticks beyond Tuning::MaxPending waiting are dropped, not queued.
    if (run == 0 || run != m_run || samples.empty() || sampleRate <= 0 || m_pending.size() >= Tuning::MaxPending)
        return;
    // The click is rebuilt at the stream's rate only when the samples or their rate change, not
    // for every tick.
    if (sampleRate != m_sourceRate || !std::equal(samples.begin(), samples.end(), m_source.begin(), m_source.end())) {
        m_source.assign(samples.begin(), samples.end());
        m_sourceRate = sampleRate;
        if (m_stream)
            m_stream->click = Click::at(m_source, m_sourceRate, m_stream->rate());
    }
    m_pending.push_back({due, run});
}

void TickEngine::opened(int rate, SoundSystem system, Clock::time_point now)
{
    m_stream.emplace(rate, system, now, unsigned(m_random()));
    // A stream opened after a tick of this run was written on an earlier stream joins the run
    // rather than anchoring it, and placeTick() is told so.
    m_stream->joinsRun = m_run != 0 && m_runPlaced;
    if (!m_source.empty())
        m_stream->click = Click::at(m_source, m_sourceRate, rate);
}

void TickEngine::closed(Clock::time_point now, bool failed)
{
    // The run's ticks on the stream that the sound system cannot have taken
    // yet wait for the next stream, which may open in time for them; those
    // it may have taken are never placed again, so none is heard twice.
    if (m_stream) {
        // With the most taken at 48000 and a guard of 2400 frames, a tick at 49000 may have been
        // heard and is lost, while one at 51000 waits again.
        const std::int64_t from = m_stream->reports.mostTakenBy(now) + m_stream->reports.clock().frames(Tuning::Guard);
        for (const StreamQueue::Tick &tick : m_stream->queue.ticks())
            if (tick.run == m_run && tick.frame >= from && m_pending.size() < Tuning::MaxPending)
                m_pending.push_back({tick.due, tick.run});
    }
    m_stream.reset();
    m_life.closed(now, failed);
    // Ticks already due are dropped, since none is played late.
    dropPast(now);
}

void TickEngine::dropPast(Clock::time_point now)
{
    std::erase_if(m_pending, [&](const Pending &tick) { return tick.due < now; });
}

void TickEngine::asked(Clock::time_point now)
{
    if (m_stream)
        m_stream->cadence.asked(now, m_stream->reports.anchored());
}

void TickEngine::report(const Report &report)
{
    if (!m_stream)
        return;
    const StreamQueue &given = m_stream->queue;
    // A pulse server that reports a position past all it was ever given has read beyond the
    // stream; sent() > 0 leaves out a stream never written.
    if (!m_stream->appends() && given.sent() > 0 && report.taken > given.sent())
        m_stream->ranDry = true;
    follow(m_stream->reports.read(report), report.at);
    // The queue forgets up to the reader's furthest position, not this report's own.
    m_stream->queue.forget(m_stream->reports.taken());
}

void TickEngine::report(const DeviceReport &report)
{
    if (!m_stream)
        return;
    const std::int64_t taken = m_stream->queue.sent() - report.held;
    // positionBase maps the device's count, which restarts after a flush, onto the stream's
    // frames.
    const double heard = m_stream->positionBase + report.played;
    // Sent 10000 with 1500 held gives taken 8500; played 7000 on a base of 0 gives heard 7000, so
    // the latency is 1500.
    this->report(Report{taken, double(taken) - heard, report.at});
}

void TickEngine::suspended(bool on)
{
    // The change carries no time of its own, so a refit warms up from the last report's time.
    if (m_stream)
        follow(m_stream->reports.suspend(on), m_stream->reports.lastReportAt());
}

void TickEngine::follow(ReportReader::Then then, Clock::time_point at)
{
    // Take-backs are only recorded here; serve() carries them out at the next service.
    switch (then) {
    case ReportReader::Then::Carry:
        break;
    case ReportReader::Then::HoldBack:
        takeBack(OpenStream::TakeBack::NotGiven);
        break;
    case ReportReader::Then::TakeBack:
        takeBack(OpenStream::TakeBack::All);
        break;
    case ReportReader::Then::Refit:
        m_stream->schedule.restart();
        m_stream->cadence.warmUp(at);
        takeBack(OpenStream::TakeBack::All);
        break;
    }
}

void TickEngine::takeBack(OpenStream::TakeBack what)
{
    // std::max keeps whichever request ranks higher in OpenStream::TakeBack, so a lesser second
    // request before the next service does not lower it.
    m_stream->takeBack = std::max(m_stream->takeBack, what);
}

void TickEngine::refit(Clock::time_point now)
{
    OpenStream &stream = *m_stream;
    // heardAt(now) is taken before the fit is forgotten, so the origin pairs now with the frame
    // the old fit heard then.
    stream.origin = {stream.heardAt(now), now};
    stream.reports.forgetFit(now);
    stream.schedule.restart();
    stream.cadence.warmUp(now);
    takeBack(OpenStream::TakeBack::All);
}

Reach TickEngine::reach(Clock::time_point now) const
{
    const OpenStream &stream = *m_stream;
    // Only an appending device passes how far was handed over, since a pulse server lets all it
    // holds be written over.
    return {stream.rate(), stream.heardAt(now), stream.reports.taken(), stream.reports.latency(),
            stream.appends() ? stream.queue.sent() : 0};
}

TickEngine::Clock::time_point TickEngine::nextServiceAt() const
{
    if (!m_stream)
        return Clock::time_point::max();
    Clock::time_point next = m_stream->cadence.next();
    // A tick that waits for reports is written when it must be, whatever comes.
    for (const Pending &tick : m_pending)
        if (tick.due - Tuning::MustWrite > m_stream->servedAt)
            next = std::min(next, tick.due - Tuning::MustWrite);
    if (m_stream->appends())
        next = std::min(next, m_stream->servedAt + Tuning::Wasapi::TopUp);
    return next;
}

void TickEngine::withdraw(Clock::time_point now)
{
    OpenStream &stream = *m_stream;
    const OpenStream::TakeBack what = std::exchange(stream.takeBack, OpenStream::TakeBack::None);
    // Everything past the last reported position is silenced, in case it
    // was not taken yet; but the sound system may have taken a little more
    // since, so only ticks beyond that go back to be placed again: a tick is
    // never heard twice.
    const std::int64_t guard = stream.reports.clock().frames(Tuning::Guard);
    // Reported at 48000 with a guard of 2400 frames, silencing starts at 50400.
    std::int64_t from = stream.reports.taken() + guard;
    // A hold-back on an appending device leaves what it was given; only ticks not yet handed over
    // are silenced.
    if (stream.appends() && what == OpenStream::TakeBack::NotGiven)
        from = std::max(from, stream.queue.sent());
    const std::int64_t mostTaken = stream.reports.mostTakenBy(now);
    // With after at its minimum, every queued tick from `from` on is silenced, whatever its due
    // time; ticks of an ended run are not placed again.
    for (const StreamQueue::Tick &tick : cancel(Clock::time_point::min(), from))
        if (tick.frame >= mostTaken + guard && tick.run == m_run && m_pending.size() < Tuning::MaxPending)
            m_pending.push_back({tick.due, tick.run});
}

std::vector<StreamQueue::Tick> TickEngine::cancel(Clock::time_point after, std::int64_t from)
{
    std::vector<StreamQueue::Tick> cancelled = m_stream->queue.cancel(after, from);
    if (m_trace)
        for (const StreamQueue::Tick &tick : cancelled)
            m_trace({false, tick.due, tick.frame, m_stream->rate()});
    return cancelled;
}

bool TickEngine::place(const Pending &tick, Clock::time_point now, const Reach &reach)
{
    // A tick of another run counts as done, so it is dropped.
    if (tick.run != m_run)
        return true;
    OpenStream &stream = *m_stream;
    const Placing placing = placeTick(tick.due, now, stream.reports.clock(), stream.reports.anchorReports(),
                                      stream.joinsRun, stream.click, reach, stream.schedule);
    if (placing.verdict == Placing::Wait)
        return false;
    // A verdict other than Wait or Write drops the tick unwritten.
    if (placing.verdict == Placing::Write) {
        m_runPlaced = true;
        stream.joinsRun = false;
        stream.queue.put(placing.frame, stream.click.samples, tick.due, tick.run);
        if (m_trace)
            m_trace({true, tick.due, placing.frame, stream.rate()});
    }
    return true;
}

Reach TickEngine::serve(Clock::time_point now)
{
    OpenStream &stream = *m_stream;
    stream.servedAt = now;
    // The silence check comes first, so a take-back it calls for is done in this same service.
    follow(stream.reports.checkAnswered(now), now);
    // Withdrawn ticks return to m_pending before placing, so they can be placed again at once.
    if (stream.takeBack != OpenStream::TakeBack::None)
        withdraw(now);
    const Reach reach = this->reach(now);
    // While not placing, ticks wait; only those more than LateLimit past due are dropped.
    if (!stream.reports.placing())
        std::erase_if(m_pending, [&](const Pending &tick) { return tick.due < now - Tuning::LateLimit; });
    else
        std::erase_if(m_pending, [&](const Pending &tick) { return place(tick, now, reach); });
    stream.queue.extendTo(reach.queueTo());
    return reach;
}

TickEngine::Write TickEngine::service(Clock::time_point now)
{
    if (!m_stream)
        return {};
    serve(now);
    return m_stream->queue.flush();
}

TickEngine::Write TickEngine::service(Clock::time_point now, const DeviceState &device)
{
    if (!m_stream)
        return {};
    OpenStream &stream = *m_stream;
    // What the device still holds tells how much it has taken, and the queue then forgets that
    // much.
    stream.reports.hasTaken(stream.queue.sent() - device.held);
    stream.queue.forget(stream.reports.taken());
    // Empty after something was written since it last started, the device has run dry; raising
    // startedAt counts each run-dry once.
    if (device.held == 0 && stream.queue.sent() > stream.startedAt) {
        // Run dry: what the device plays next is heard that much later than
        // the fit says.
        ++m_underruns;
        refit(now);
        stream.startedAt = stream.queue.sent();
    }
    const Reach reach = serve(now);
    // A change to what the device was given can go out only after a flush of all it holds.
    if (stream.queue.rewritten())
        return {.flush = true};
    std::optional<Clock::time_point> firstWaiting;
    for (const Pending &tick : m_pending)
        if (tick.run == m_run && (!firstWaiting || tick.due < *firstWaiting))
            firstWaiting = tick.due;
    std::optional<std::int64_t> waiting;
    // The frame heard at the run's earliest waiting tick goes to feedTo().
    if (firstWaiting)
        waiting = std::llround(stream.heardAt(*firstWaiting));
    // Never more than the device has room for.
    return stream.queue.flush(std::min(reach.feedTo(waiting), stream.queue.sent() + device.room));
}

void TickEngine::flushed(std::int64_t dropped, double played, Clock::time_point now)
{
    if (!m_stream)
        return;
    OpenStream &stream = *m_stream;
    // With 10000 sent and 1500 dropped, the queue resends from 8500, and the reader counts 8500 as
    // taken.
    const std::int64_t from = stream.queue.sent() - dropped;
    stream.queue.resend(from);
    stream.reports.hasTaken(from);
    refit(now);
    // What the device holds was taken back already; nothing more goes.
    stream.takeBack = OpenStream::TakeBack::None;
    // With from 8500 and played 8000, positionBase is 500, so a report of played 8000 is heard at
    // frame 8500.
    stream.positionBase = double(from) - played;
    stream.startedAt = from;
}

const StreamQueue &TickEngine::queue() const
{
    // With no stream open, callers get a static empty queue at frame 0.
    static const StreamQueue none;
    return m_stream ? m_stream->queue : none;
}
