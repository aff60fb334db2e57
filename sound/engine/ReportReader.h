// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "AudioClock.h"
#include "SoundSystem.h"
#include "Tuning.h"

#include <bitset>
#include <cstdint>
#include <optional>

// Where the stream was at `at`: the sound system had taken `taken` frames,
// and the frame heard then was `latency` frames before that.
struct PositionReport
{
    std::int64_t taken;
    double latency;
    std::chrono::steady_clock::time_point at;
};

// What a report of the stream's position means, for the kind of sound
// system it comes from: it waits for the stream to settle, learns
// PipeWire's quantum and adds back what its latency leaves out, feeds the
// audio clock's fit, and tells a stall, a stray report and a jump of the
// position apart. It says what follows; the engine does it.
class ReportReader
{
public:
    using Clock = AudioClock::Clock;

    enum class Then {
        Carry,
        // A stray report: no tick is placed until the next ones tell whether
        // the clock moved, and those not yet given to the device go back to wait.
        HoldBack,
        // The position stalled, or the sound system went quiet: ticks are
        // held, and every one that can be taken back goes back to wait.
        TakeBack,
        // A new fit starts from this report (the position jumped, or moves
        // again after a stall): every tick that can be taken back goes back
        // to wait, the run is anchored afresh and reports come often.
        Refit,
    };

    ReportReader(int rate, SoundSystem system, Clock::time_point now);

    Then read(const PositionReport &report);
    // The sound system says the stream's device was suspended, or resumed:
    // while suspended nothing is heard, whatever the position does (PipeWire
    // keeps it moving on a driver of its own), and afterwards the stream is
    // heard on another footing.
    Then suspend(bool on);
    // A sound system that stopped answering may have stopped playing too.
    Then checkAnswered(Clock::time_point now);
    // The device is known to have taken `frames` by now (from what it still holds).
    void hasTaken(std::int64_t frames) { m_taken = std::max(m_taken, frames); }
    // The stream is heard on another footing (it ran dry, or was flushed):
    // the next reports start a new fit.
    void forgetFit(Clock::time_point now);

    const AudioClock &clock() const { return m_clock; }
    std::size_t anchorReports() const;
    bool anchored() const { return m_clock.reportCount() >= anchorReports(); }
    // Whether ticks may be placed: no stall, no stray waiting to be explained.
    bool placing() const { return !m_holding && m_strays == 0; }
    // The furthest position reported.
    std::int64_t taken() const { return m_taken; }
    // How far ahead of what is heard the sound system takes, with what its
    // reports leave out added back.
    double latency() const { return m_latency; }
    Clock::time_point lastReportAt() const { return m_lastReportAt; }
    // The most the sound system can have taken by `now`.
    std::int64_t mostTakenBy(Clock::time_point now) const;

private:
    bool isStray(double deviation) const;
    Then hold();
    void restartFit(Clock::time_point at, double frame);

    AudioClock m_clock;
    double m_latency = 0;
    std::int64_t m_taken = 0;
    // PipeWire's pulse server takes a quantum at once when a stream starts,
    // then nothing until the graph catches up: the stream runs steadily only
    // once its position has moved on from the first report.
    std::optional<std::int64_t> m_firstTaken;
    bool m_settled = false;
    std::optional<std::int64_t> m_lastTaken;
    std::int64_t m_quantum = 0; // the step the position moves by, where it moves in quanta
    Clock::time_point m_movedAt;
    Clock::time_point m_lastReportAt;
    bool m_holding = false;
    bool m_suspended = false;
    int m_strays = 0; // in a row
    std::bitset<Tuning::RecentReports> m_recentStrays; // the newest in bit 0
};
