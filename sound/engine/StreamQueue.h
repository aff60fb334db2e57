// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

// A copy of what has been queued on an output stream, from the first frame
// the sound system may not have taken yet to the end, and where the ticks in
// it are. Nothing queued can be edited in place: a tick is written over the
// queued silence, a cancelled one is written over with silence, and after
// either, everything that followed is queued again, since a sound system may
// treat a write's end as the queue's new end. Gaps are always filled with
// explicit silence, never left to whatever the server's buffer held.
class StreamQueue
{
public:
    using Clock = std::chrono::steady_clock;

    // Frames to send, from `at` on.
    struct Write
    {
        std::int64_t at = 0;
        const std::int16_t *frames = nullptr;
        std::size_t count = 0;
    };

    struct Tick
    {
        std::int64_t frame;
        std::int64_t length;
        Clock::time_point due;
        std::uint64_t run;
    };

    explicit StreamQueue(std::int64_t start = 0) : m_base(start), m_end(start), m_changed(start) {}

    std::int64_t begin() const { return m_base; }
    std::int64_t end() const { return m_end; }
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

    // What changed since the last call, and everything after it.
    Write flush();

private:
    std::int64_t m_base;
    std::int64_t m_end;
    std::int64_t m_changed; // the first frame not yet sent as it is now
    std::vector<std::int16_t> m_frames; // frames m_base .. m_end
    std::vector<Tick> m_ticks;
};
