// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Click.h"
#include "ReportCadence.h"
#include "ReportReader.h"
#include "RunSchedule.h"
#include "SoundSystem.h"
#include "StreamQueue.h"

#include <cstdint>
#include <vector>

// Everything the engine knows of one open output stream: made when the
// stream opens, dropped when it closes.
struct OpenStream
{
    using Clock = std::chrono::steady_clock;

    // What a report asked to be taken back, done at the next service, which
    // knows the time.
    enum class TakeBack {
        None,
        NotGiven, // what the device was not given yet
        All, // everything that can still be taken back, by a flush if need be
    };

    OpenStream(int rate, SoundSystem system, Clock::time_point now, unsigned seed)
        : system(system)
        , reports(rate, system, now)
        , cadence(now, seed, reportErrorOf(system) == ReportError::Both)
        , origin{0.0, now}
    {
    }

    int rate() const { return reports.clock().rate(); }
    bool appends() const { return takesAudioOnlyAtItsEnd(system); }

    // The frame heard at `t`: by the fit, or while it has no reports, by
    // where the stream last started, at the nominal rate.
    double heardAt(Clock::time_point t) const
    {
        if (reports.clock().reportCount() > 0)
            return reports.clock().frameAt(t);
        return origin.frame + std::chrono::duration<double>(t - origin.at).count() * rate();
    }

    SoundSystem system;
    ReportReader reports;
    ReportCadence cadence;
    RunSchedule schedule;
    StreamQueue queue;
    Click click; // the run's, as this stream plays it
    struct
    {
        double frame;
        Clock::time_point at;
    } origin;
    TakeBack takeBack = TakeBack::None;
    // Opened while a run already had its beat on another stream (that one
    // failed or moved), rather than for the run's start.
    bool joinsRun = false;
    // Reported taken past all it was given (see TickEngine::ranDry).
    bool ranDry = false;
    Clock::time_point servedAt{};
    // A device that takes audio only at its end: the frame at its position
    // 0, and the frame it last started from empty at.
    double positionBase = 0;
    std::int64_t startedAt = 0;
};
