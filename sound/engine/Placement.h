// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "AudioClock.h"
#include "Click.h"
#include "RunSchedule.h"

#include <cstdint>
#include <optional>

// How far the stream can be written now, by what the reports say.
struct Reach
{
    int rate;
    double heard; // the frame heard now
    std::int64_t taken; // the furthest position the sound system reported
    double latency; // how far ahead of what is heard it takes
    // Before this frame a device that takes audio only at its end holds what
    // it was given, which only a flush takes back; 0 for a sound system
    // that lets it be written over.
    std::int64_t given;

    // The first frame that can still be changed, by writing over it or by a flush.
    std::int64_t earliest() const;
    // The first frame a tick can be written at.
    std::int64_t writableFrom() const;
    // Nothing is queued beyond this.
    std::int64_t bound() const;
    // How far the queue is kept filled: the silence ahead, within the bound.
    std::int64_t queueTo() const;
    // How far a device that takes audio only at its end is given audio: the
    // lead, but while a tick waits to be placed at `waiting`, short of it
    // (never shorter than the least the device must hold).
    std::int64_t feedTo(std::optional<std::int64_t> waiting) const;
};

// Where a tick is written: at the frame it belongs to if the sound system
// can still take it; a little later if it has only just passed (the program
// was held up, so the tick is late rather than lost); not at all if it is
// long past.
struct TickPlacement
{
    bool write;
    std::int64_t frame;

    static TickPlacement place(std::int64_t wanted, std::int64_t earliest, std::int64_t lateLimit)
    {
        if (wanted >= earliest)
            return {true, wanted};
        if (earliest - wanted <= lateLimit)
            return {true, earliest};
        return {false, wanted};
    }
};

// What becomes of a tick that waits to be placed, now.
struct Placing
{
    enum Verdict { Wait, Drop, Write } verdict;
    std::int64_t frame = 0;
};

// With too few reports a tick waits while it can; with enough to place but
// not to anchor a run, it waits unless it is near, and then it is placed,
// anchoring the run, unless the stream `joinsRun` already on its beat and
// the reports err both ways, where that anchor would put the rest of the run
// off it: then it is dropped. Beyond the bound it waits too, unless its time
// has passed meanwhile; otherwise the run's schedule says where it is heard,
// and the click goes there with its attack, as far as the stream can still
// take it.
Placing placeTick(AudioClock::Clock::time_point due, AudioClock::Clock::time_point now, const AudioClock &clock,
                  std::size_t anchorReports, bool joinsRun, const Click &click, const Reach &reach,
                  RunSchedule &schedule);
