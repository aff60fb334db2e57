// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Placement.h"

#include "Tuning.h"

#include <algorithm>
#include <cmath>

std::int64_t Reach::earliest() const
{
    // The later of what the device is about to take (heard plus latency) and its furthest reported
    // position, plus a guard: heard 1000.4, latency 480 and taken 1500 give 1500 plus the guard.
    return std::max<std::int64_t>(std::llround(heard + latency), taken) + framesIn(Tuning::Guard, rate);
}

std::int64_t Reach::writableFrom() const
{
    // On a device that only appends, frames it was already given cannot be written over.
    return std::max(earliest(), given);
}

std::int64_t Reach::bound() const
{
    // Measured from the reported position, not from what is heard.
    return taken + framesIn(Tuning::Horizon, rate);
}

std::int64_t Reach::queueTo() const
{
    return std::min(earliest() + framesIn(Tuning::Ahead, rate), bound());
}

std::int64_t Reach::feedTo(std::optional<std::int64_t> waiting) const
{
    const std::int64_t now = std::llround(heard);
    const std::int64_t lead = now + framesIn(Tuning::Wasapi::Lead, rate);
    // With no tick waiting, the device is fed the full lead.
    if (!waiting)
        return lead;
    const std::int64_t least = now + framesIn(Tuning::Wasapi::LeastHeld, rate);
    // A waiting tick stops the feed a guard short of its frame, but never below the least the
    // device must hold, nor past the lead.
    return std::min(lead, std::max(*waiting - framesIn(Tuning::Guard, rate), least));
}

Placing placeTick(AudioClock::Clock::time_point due, AudioClock::Clock::time_point now, const AudioClock &clock,
                  std::size_t anchorReports, bool joinsRun, const Click &click, const Reach &reach,
                  RunSchedule &schedule)
{
    const bool near = due - now <= Tuning::MustWrite;
    if (clock.reportCount() < Tuning::MinReports)
        return {near ? Placing::Drop : Placing::Wait};
    if (clock.reportCount() < anchorReports) {
        if (!near)
            return {Placing::Wait};
        // Placed so after a reconnect under Wine, the run went on 2 to 3 ms off its beat.
        if (joinsRun && clock.error() == ReportError::Both)
            return {Placing::Drop};
    }
    // The click's last frame is where its attack falls, minus the attack, plus its length.
    if (clock.frameAt(due) - double(click.attack) + double(click.samples.size()) > double(reach.bound()))
        return {due < now - Tuning::LateLimit ? Placing::Drop : Placing::Wait};
    const std::int64_t soonest = reach.writableFrom();
    const TickPlacement placement =
        TickPlacement::place(schedule.frameFor(due, clock) - click.attack, soonest, clock.frames(Tuning::LateLimit));
    // A placement too far past the soonest writable frame is dropped, not written.
    if (placement.write && placement.frame - soonest < clock.frames(Tuning::MaxAhead))
        return {Placing::Write, placement.frame};
    return {Placing::Drop};
}
