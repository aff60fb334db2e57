// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

// A copy of what has been queued on an output stream, from the first frame
// the sound system may not have taken yet to the end, and where the ticks in
// it are. Nothing queued can be edited in place: a tick is written over the
// queued silence, a cancelled one is written over with silence, and after
// either, everything that followed is handed over again, since a sound
// system may treat a write's end as the queue's new end. Gaps are always
// filled with explicit silence, never left to whatever the server's buffer
// held. It serves a sound system that lets what it holds be written over
// (everything changed goes again) as well as one that only takes audio at
// its end (handed over a little at a time; a change to what it was given
// calls for a flush, after which it is handed over again).
class StreamQueue
{
public:
    using Clock = std::chrono::steady_clock;

    // Frames to hand over, from `at` on; or, with `flush`, none until the
    // device has dropped what it holds (see resend()).
    struct Write
    {
        std::int64_t at = 0;
        const std::int16_t *frames = nullptr;
        std::size_t count = 0;
        bool flush = false;
    };

    struct Tick
    {
        std::int64_t frame;
        std::int64_t length;
        Clock::time_point due;
        std::uint64_t run;
    };

    explicit StreamQueue(std::int64_t start = 0) : m_base(start), m_end(start), m_changed(start), m_sent(start) {}

    std::int64_t begin() const { return m_base; }
    std::int64_t end() const { return m_end; }
    // The first frame never handed over.
    std::int64_t sent() const { return m_sent; }
    // Whether something already handed over has changed since.
    bool rewritten() const { return m_changed < m_sent; }
    const std::vector<Tick> &ticks() const { return m_ticks; }

    // Silence from the end up to `frame`.
    void extendTo(std::int64_t frame);
    // A tick at `frame`, over what was queued there.
    void put(std::int64_t frame, std::span<const std::int16_t> samples, Clock::time_point due, std::uint64_t run);
    // Silences every tick due after `after` that starts at or after `from`
    // (what lies before it can no longer be taken back), and returns them.
    std::vector<Tick> cancel(Clock::time_point after, std::int64_t from);
    // Everything before `frame` has been taken.
    void forget(std::int64_t frame);
    // The sound system dropped everything from `frame` on: it goes again.
    void resend(std::int64_t frame);

    // What changed since the last call and everything after it, up to `upTo`.
    Write flush(std::int64_t upTo = std::numeric_limits<std::int64_t>::max());

private:
    std::int64_t m_base;
    std::int64_t m_end;
    std::int64_t m_changed; // the first frame not yet handed over as it is now
    std::int64_t m_sent;
    std::vector<std::int16_t> m_frames; // frames m_base .. m_end
    std::vector<Tick> m_ticks;
};
