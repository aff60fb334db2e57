// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TickEngine.h"

#include "Resample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace {

using namespace std::chrono_literals;

// Reports come often at first, until there are enough to anchor the run
// (or, from a sound system that hardly answers, for a while), then every
// quarter of a second or so (each wakes the player and the sound system), at
// irregular times.
constexpr auto Warmup = 300ms;
constexpr auto LongestWarmup = 2s;
constexpr auto WarmupReports = 5ms;
constexpr auto Reports = 250ms;
constexpr std::size_t AnchorReports = 24;
// Reports that err both ways need more of them for as good a median.
constexpr std::size_t AnchorBothWaysReports = 60;
// Fewer reports than this place no tick at all: it is better lost than off the beat.
constexpr std::size_t MinReports = 8;
// A tick is written at once when it is this close, however few the reports.
constexpr auto MustWrite = 150ms;
// What the sound system can still have taken beyond its last report.
constexpr auto Guard = 20ms;
// The furthest ahead a tick can sensibly be; further comes from a clock gone wrong.
constexpr auto MaxAhead = 30s;
// A position that has not moved for this long, while reports still come, has
// stalled (a suspended sink): longer than PipeWire's largest quantum.
constexpr auto StallTime = 200ms;
// A sound system that has not answered for this long is taken to have stopped.
constexpr auto Unanswered = 1s;
// Reports further from the fit than their kind of error allows, several in a
// row, mean that the stream's clock jumped (PipeWire moved it to another
// driver and back, say). How far a report may lead or lag the fit before it
// counts: a report that can only lag leads by no more than the fit's own
// error; a quantum's worth of lag is in the nature of PipeWire's pulse reports.
constexpr auto LeadLimit = 2ms;
constexpr auto LagLimit = 10ms;
constexpr auto QuantumLagLimit = 2ms; // beyond the quantum
constexpr auto BothWaysLimit = 25ms;
constexpr int JumpReports = 3;
// A stopped run keeps the stream a while, ready for a quick restart.
constexpr auto Linger = 1500ms;
constexpr auto Retry = 1s;
// Ticks held while they cannot be placed yet.
constexpr std::size_t MaxPending = 256;

} // namespace

TickEngine::TickEngine(unsigned seed)
    : m_random(seed)
{
}

std::int64_t TickEngine::frames(Clock::duration d) const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count() * m_clock->rate() / 1'000'000;
}

void TickEngine::begin(std::uint64_t run)
{
    m_run = run;
    m_schedule.restart();
}

void TickEngine::end(Clock::time_point at, Clock::time_point now)
{
    m_run = 0;
    m_pending.clear();
    m_endedAt = now;
    if (m_clock && m_clock->reportCount() > 0)
        cancel(at, earliest(now));
}

void TickEngine::play(std::span<const std::int16_t> samples, int sampleRate, Clock::time_point due, std::uint64_t run)
{
    if (run == 0 || run != m_run || samples.empty() || sampleRate <= 0 || m_pending.size() >= MaxPending)
        return;
    if (sampleRate != m_sourceRate || !std::equal(samples.begin(), samples.end(), m_source.begin(), m_source.end())) {
        m_source.assign(samples.begin(), samples.end());
        m_sourceRate = sampleRate;
        m_click.clear();
    }
    m_pending.push_back({due, run});
}

bool TickEngine::wantsStream(Clock::time_point now) const
{
    return m_run != 0 || (m_endedAt != Clock::time_point{} && now < m_endedAt + Linger);
}

void TickEngine::opened(int rate, ReportError error, Clock::time_point now)
{
    m_clock.emplace(rate, error);
    m_schedule.restart();
    m_queue = StreamQueue(0);
    m_latency = 0;
    m_taken = 0;
    m_firstTaken.reset();
    m_settled = false;
    m_lastTaken.reset();
    m_quantum = 0;
    m_holding = false;
    m_suspended = false;
    m_withdraw = false;
    m_strays = 0;
    m_recentStrays = 0;
    m_lastReportAt = now;
    m_warmFrom = now;
    m_nextReport = now;
    m_click.clear();
}

void TickEngine::closed(Clock::time_point now, bool failed)
{
    m_clock.reset();
    if (failed)
        m_retryAt = now + Retry;
    dropPast(now);
}

void TickEngine::dropPast(Clock::time_point now)
{
    std::erase_if(m_pending, [&](const Pending &tick) { return tick.due < now; });
}

std::size_t TickEngine::anchorReports() const
{
    return m_clock->error() == ReportError::Both ? AnchorBothWaysReports : AnchorReports;
}

TickEngine::Clock::time_point TickEngine::nextServiceAt() const
{
    Clock::time_point next = m_nextReport;
    // A tick that waits for reports is written when it must be, whatever comes.
    for (const Pending &tick : m_pending)
        if (tick.due - MustWrite > m_servedAt)
            next = std::min(next, tick.due - MustWrite);
    return next;
}

bool TickEngine::reportDue(Clock::time_point now)
{
    if (!m_clock || now < m_nextReport)
        return false;
    const bool anchored = m_clock->reportCount() >= anchorReports();
    const bool warm = now - m_warmFrom >= Warmup && (anchored || now - m_warmFrom >= LongestWarmup);
    const auto spread = std::chrono::duration_cast<Clock::duration>(
        Reports * std::uniform_real_distribution<double>(0.0, 1.0)(m_random));
    m_nextReport = now + (warm ? Reports / 2 + spread : Clock::duration(WarmupReports));
    return true;
}

void TickEngine::report(const Report &report)
{
    if (!m_clock)
        return;
    // PipeWire's pulse server takes a quantum at once when a stream starts,
    // then nothing until the graph catches up: the stream runs steadily only
    // once its position has moved on from the first report.
    if (!m_settled) {
        if (!m_firstTaken)
            m_firstTaken = report.taken;
        if (report.taken == *m_firstTaken) {
            m_lastTaken = report.taken;
            return;
        }
        m_settled = true;
    }
    const bool moved = !m_lastTaken || report.taken != *m_lastTaken;
    if (m_clock->error() == ReportError::Quantum && m_lastTaken && report.taken > *m_lastTaken) {
        const std::int64_t step = report.taken - *m_lastTaken;
        m_quantum = m_quantum ? std::min(m_quantum, step) : step;
    }
    m_lastTaken = report.taken;
    // Where the position moves in quanta, it counts the quantum just taken
    // as heard, while the device still holds a quantum ahead of it.
    m_latency = report.latency + 2.0 * double(m_quantum);
    m_taken = std::max(m_taken, report.taken);
    m_queue.forget(report.taken);
    m_lastReportAt = report.at;
    const double frame = double(report.taken) - m_latency;
    if (m_suspended)
        return;

    if (moved && m_holding) {
        // Moving again after a stall or a silence: everything queued since
        // is heard that much later, and the fit starts again from here.
        m_holding = false;
        restartFit(report.at, frame);
        return;
    }
    if (moved)
        m_movedAt = report.at;
    else if (report.at - m_movedAt > StallTime)
        hold();
    if (m_holding)
        return;
    const bool stray = m_clock->reportCount() > 0 && isStray(m_clock->deviation(report.at, frame));
    m_recentStrays = std::uint8_t(m_recentStrays << 1 | (stray ? 1 : 0));
    if (stray) {
        // One stray report moves nothing, but ticks wait until the next
        // ones tell whether the clock moved: several in a row say so, or,
        // where reports lag by up to a quantum and a clock that moved back
        // shows only in some, several among the recent ones.
        if (++m_strays == 1)
            m_withdraw = true;
        if (m_strays >= JumpReports || std::popcount(m_recentStrays) >= JumpReports)
            restartFit(report.at, frame);
        return;
    }
    m_strays = 0;
    m_clock->addReport(report.at, frame);
}

void TickEngine::suspended(bool on)
{
    if (!m_clock || on == m_suspended)
        return;
    m_suspended = on;
    // Held until the first report after the resume, which starts a new fit.
    hold();
}

bool TickEngine::isStray(double deviation) const
{
    switch (m_clock->error()) {
    case ReportError::Late:
        return deviation > double(frames(LeadLimit)) || deviation < -double(frames(LagLimit));
    case ReportError::Quantum:
        // Until the fit has many reports it may lie most of a quantum low.
        return (m_clock->reportCount() >= anchorReports() && deviation > double(frames(LeadLimit) + m_quantum / 8))
               || deviation < -double(frames(QuantumLagLimit) + m_quantum);
    case ReportError::Both:
        return std::abs(deviation) > double(frames(BothWaysLimit));
    }
    return false;
}

void TickEngine::hold()
{
    if (!std::exchange(m_holding, true))
        m_withdraw = true;
}

void TickEngine::withdrawTicks(Clock::time_point now)
{
    m_withdraw = false;
    // Everything past the last reported position is silenced, in case it
    // was not taken yet; but the server may have taken a little more since,
    // so only ticks beyond that go back to be placed again: a tick is never
    // heard twice.
    const std::int64_t taken = m_taken + frames(now - m_lastReportAt) + 2 * m_quantum;
    for (const StreamQueue::Tick &tick : cancel(Clock::time_point::min(), m_taken + frames(Guard)))
        if (tick.frame >= taken + frames(Guard) && tick.run == m_run && m_pending.size() < MaxPending)
            m_pending.push_back({tick.due, tick.run});
}

void TickEngine::restartFit(Clock::time_point at, double frame)
{
    m_clock->reset();
    m_clock->addReport(at, frame);
    m_strays = 0;
    m_recentStrays = 0;
    m_movedAt = at;
    m_schedule.restart();
    m_warmFrom = at;
    m_nextReport = at;
    m_withdraw = true;
}

std::int64_t TickEngine::earliest(Clock::time_point now) const
{
    const auto heardNow = std::llround(m_clock->frameAt(now) + m_latency);
    return std::max<std::int64_t>(heardNow, m_taken) + frames(Guard);
}

std::vector<StreamQueue::Tick> TickEngine::cancel(Clock::time_point after, std::int64_t from)
{
    std::vector<StreamQueue::Tick> cancelled = m_queue.cancel(after, from);
    if (m_trace)
        for (const StreamQueue::Tick &tick : cancelled)
            m_trace({false, tick.due, tick.frame, m_clock->rate()});
    return cancelled;
}

bool TickEngine::place(const Pending &tick, Clock::time_point now)
{
    if (tick.run != m_run)
        return true;
    // With too few reports there is nowhere to put a tick; it waits while it can.
    if (m_clock->reportCount() < MinReports)
        return tick.due - now <= MustWrite;
    // A tick waits for enough reports to anchor the run, unless it is near.
    if (m_clock->reportCount() < anchorReports() && tick.due - now > MustWrite)
        return false;
    if (m_click.empty())
        m_click = resample(m_source, m_sourceRate, m_clock->rate());
    // Beyond the horizon it waits too, unless its time has passed meanwhile.
    if (m_clock->frameAt(tick.due) + double(m_click.size()) > double(bound()))
        return tick.due < now - LateLimit;
    const std::int64_t soonest = earliest(now);
    const TickPlacement placement =
        TickPlacement::place(m_schedule.frameFor(tick.due, *m_clock), soonest, frames(LateLimit));
    if (placement.write && placement.frame - soonest < frames(MaxAhead)) {
        m_queue.put(placement.frame, m_click, tick.due, tick.run);
        if (m_trace)
            m_trace({true, tick.due, placement.frame, m_clock->rate()});
    }
    return true;
}

TickEngine::Write TickEngine::service(Clock::time_point now)
{
    if (!m_clock)
        return {};
    m_servedAt = now;
    // A sound system that stopped answering may have stopped playing too:
    // nothing queued now would be heard on time.
    if (m_clock->reportCount() > 0 && !m_holding && now - m_lastReportAt > Unanswered)
        hold();
    if (m_withdraw)
        withdrawTicks(now);
    if (m_holding || m_strays > 0)
        std::erase_if(m_pending, [&](const Pending &tick) { return tick.due < now - LateLimit; });
    else
        std::erase_if(m_pending, [&](const Pending &tick) { return place(tick, now); });
    const std::int64_t ahead = (m_clock->reportCount() ? earliest(now) : 0) + frames(Ahead);
    m_queue.extendTo(std::min(ahead, bound()));
    return m_queue.flush();
}
