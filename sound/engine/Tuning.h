// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Every number that shapes when a tick is heard, grouped by what it governs,
// with the relations between them checked where they stand. Durations are on
// the steady clock; counts are of reports, ticks or frames, as named.
namespace Tuning {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

// What the run promises the player.

// A tick is announced when the step before it begins, and the shortest step
// (the fastest speed) lasts this long.
inline constexpr auto ShortestNotice = 333ms;
// The longest stall of the whole program the beat must ride out: this
// machine's own stalls stay under 200 ms; the end-to-end test freezes the
// program for 250 ms around a tick.
inline constexpr auto StallRiddenOut = 250ms;

// When to ask for a report.

// Reports come often at first, until there are enough to anchor the run
// (or, from a sound system that hardly answers, for a while), then this far
// apart on average, at irregular times, so that they fall at every phase of
// the sound system's own period (each wakes the player and the server).
inline constexpr auto Warmup = 300ms;
inline constexpr auto LongestWarmup = 2s;
inline constexpr auto WarmupSpacing = 5ms;
inline constexpr auto ReportSpacing = 250ms;
// Spacings are drawn from half to one and a half times the average.
inline constexpr auto LongestReportGap = ReportSpacing * 3 / 2;

// The fit of the audio clock.

// Reports needed to anchor a run; reports that err both ways need more of
// them for as good a median.
inline constexpr std::size_t AnchorReports = 24;
inline constexpr std::size_t AnchorBothWaysReports = 60;
// Fewer reports than this place no tick at all: it is better lost than off the beat.
inline constexpr std::size_t MinReports = 8;
// The fit's window: the last reports, and of reports that are exact but for
// a little lag none older than the age, so that a clock that moved back is
// followed within seconds. An envelope of reports that lag by up to a
// quantum needs the whole window to be steady.
inline constexpr std::size_t FitWindow = 64;
inline constexpr auto FitMaxAge = 8s;
// The run's schedule against the fit, in seconds: plausible drift of a sound
// card against the steady clock; how far the schedule may be from the fit
// before it moves; further than this the stream's clock itself moved, so the
// run is anchored again (one interval off rather than many ticks).
inline constexpr double MaxDrift = 50e-6;
inline constexpr double Deadband = 1e-3;
inline constexpr double Reanchor = 4e-3;

static_assert(MinReports <= AnchorReports && AnchorReports <= AnchorBothWaysReports);
static_assert(AnchorBothWaysReports <= FitWindow, "the fit keeps the reports that anchor a run");
static_assert(WarmupSpacing * int(AnchorReports) <= Warmup, "a run is anchored by the end of the warm-up");
static_assert(Deadband < Reanchor);

// What a report may err by, and what its errors mean.

// How far a report may lead or lag the fit before it is a stray: one that
// can only lag leads by no more than the fit's own error.
inline constexpr auto LeadLimit = 2ms;
inline constexpr auto LagLimit = 10ms;
// Beyond a quantum: a quantum's worth of lag is in the nature of PipeWire's
// pulse reports.
inline constexpr auto QuantumLagLimit = 2ms;
// A fit with many reports may still lie this share of a quantum low, so a
// report of PipeWire's may lead it by as much.
inline constexpr double QuantumLeadShare = 1.0 / 8;
// Reports that err either way (WASAPI), by up to a period of 10 ms.
inline constexpr auto BothWaysLimit = 25ms;
// Strays in a row, or among the recent reports, that mean that the stream's
// clock jumped (PipeWire moved it to another driver and back, say): where
// reports lag by up to a quantum, a clock that moved back shows only in some.
inline constexpr int JumpReports = 3;
inline constexpr std::size_t RecentReports = 8;
// A position that has not moved for this long, while reports still come,
// has stalled (a suspended sink).
inline constexpr auto StallTime = 200ms;
// A sound system that has not answered for this long is taken to have stopped.
inline constexpr auto Unanswered = 1s;

static_assert(JumpReports <= int(RecentReports));
static_assert(Unanswered > LongestReportGap, "a sound system that answers every report is never taken to have stopped");

// PipeWire's pulse server.

// The position moves in quanta of this many frames at 48 kHz, at least and at most.
inline constexpr std::int64_t SmallestQuantum = 32;
inline constexpr std::int64_t LargestQuantum = 8192;
// Its latency leaves out two quanta: the one just taken, which the position
// already counts as played, and the one the device holds ahead of it (a
// driver wakes when a quantum and its headroom are left; only the headroom
// is reported).
inline constexpr int QuantaLeftOut = 2;
// Since a report the server may have taken, beyond the time gone by, the
// quantum the report was already old by and a quantum taken at once.
inline constexpr int QuantaBeyondReport = 2;

static_assert(StallTime > std::chrono::microseconds(LargestQuantum * 1'000'000 / 48'000),
              "a position that moves a quantum at a time has not stalled between two moves");

// Where a tick goes.

// A tick is written at once when it is this close, however few the reports.
inline constexpr auto MustWrite = 150ms;
// A tick only just missed sounds this late at most; one missed by more is dropped.
inline constexpr auto LateLimit = 20ms;
// What the sound system can still have taken beyond where the reports put it.
inline constexpr auto Guard = 20ms;
// The furthest ahead a tick can sensibly be; further comes from a clock gone wrong.
inline constexpr auto MaxAhead = 30s;
// Ticks held while they cannot be placed yet, and commands for a player that
// does not get to them.
inline constexpr std::size_t MaxPending = 256;

static_assert(LateLimit <= Guard, "a tick late by less than the guard could have been on time");

// How far the queue reaches.

// Silence kept queued ahead of what the sound system has taken: more than a
// freeze of the whole program plus this machine's late wake-ups.
inline constexpr auto Ahead = 800ms;
// Nothing is queued further than this beyond the last reported position
// (the silence ahead, from a report as old as they get), so a frozen server
// or a suspended sink costs no memory. A tick announced further ahead (a
// step at the slowest speed) waits for the queue to reach it, which still
// leaves it written a second before it is due.
inline constexpr auto Horizon = 1500ms;

static_assert(Ahead > StallRiddenOut);
static_assert(Ahead + LongestReportGap + Guard <= Horizon, "the silence ahead fits within the horizon");

// A pulse server (PulseAudio, PipeWire's pulse server): its buffer.
namespace Pulse {

// The server's buffer, what it leaves the device and how much it asks for
// at a time: ordinary sizes, no early requests. 50 ms for the device (which
// PipeWire rounds to a quantum) lets the server wake rarely (20 ms cost it
// two to three times the CPU, measured) and a stop still take back a tick
// due 70 ms later.
inline constexpr auto TargetLength = 500ms;
inline constexpr auto DeviceLatency = 50ms;
inline constexpr auto RequestSize = (TargetLength - DeviceLatency) / 2;

static_assert(DeviceLatency < TargetLength);
static_assert(TargetLength <= Ahead, "the engine keeps queued at least what the server holds");
static_assert(TargetLength > StallRiddenOut, "the server rides out a stall of the program");

} // namespace Pulse

// A device that takes audio only at its end (WASAPI's shared mode): what it
// was given can be taken back only by flushing all of it.
namespace Wasapi {

// How late within its step the window may announce a tick and still find
// its frames not yet given to the device.
inline constexpr auto NoticeSlack = 50ms;
// How far ahead of what is heard the device is given audio: as far as a
// tick announced at the shortest notice allows.
inline constexpr auto Lead = ShortestNotice - NoticeSlack;
// The least it is given ahead while a tick waits for its place, which keeps
// the feed back from it: longer than a late wake-up of the player.
inline constexpr auto LeastHeld = 100ms;
// How often the device is topped up.
inline constexpr auto TopUp = 10ms;
// The shared stream's own buffer: as long as a pulse server's, room for the
// lead and a stall beyond it.
inline constexpr auto BufferTime = Pulse::TargetLength;
// The shared-mode engine's period, which it reads ahead of what is heard:
// beyond the reach of a flush.
inline constexpr auto Period = 10ms;

static_assert(Lead - TopUp > StallRiddenOut, "the device rides out a stall of the program");
static_assert(Lead + TopUp <= BufferTime);
static_assert(Lead <= Ahead, "the device is fed from what the engine keeps queued");
static_assert(LeastHeld < Lead);
static_assert(LeastHeld + Guard < MustWrite, "a tick that waits is placed before the feed passes it");

} // namespace Wasapi

// A stop silences every tick due more than this after it: what the sound
// system keeps beyond anyone's reach (the device's share of a pulse server,
// a period of WASAPI's, which only a flush can take back), and the guard.
inline constexpr auto StopWindow = Pulse::DeviceLatency + Guard;

static_assert(Wasapi::Period + Guard <= StopWindow, "a flush takes back every tick a stop silences");

// The stream's life.

// A stopped run keeps the stream this long, ready for a quick restart.
inline constexpr auto Linger = 1500ms;
// After a failure the next try to open a stream waits this long.
inline constexpr auto Retry = 1s;
// The window waits this long for the player's thread to end; a frozen sound
// system can hold it in its handshake, and then it is left behind.
inline constexpr auto QuitWait = 1s;

// The click.

// A listener hears a tick where the click's envelope first reaches this
// share of its peak, its attack (6.6 ms into ours, which is nearly silent for
// its first 5 ms); that is what falls on the beat.
inline constexpr double AttackShare = 1.0 / 5;
// Half the taps of the resampler's windowed sinc.
inline constexpr int ResampleHalfTaps = 16;

} // namespace Tuning
