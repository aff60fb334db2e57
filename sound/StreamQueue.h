// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>
#include <chrono>
#include <cstdint>
#include <vector>

// A copy of what has been queued on an output stream, from the first frame
// the server may not have played yet to the end, and where the ticks in it
// are. The server keeps nothing we could edit in place: a tick is written
// over the queued silence, a cancelled one is written over with silence, and
// after either, everything that followed is queued again, since a server may
// treat the write's end as the queue's new end. Gaps are always filled with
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
        quint64 run;
    };

    explicit StreamQueue(std::int64_t start = 0) : m_base(start), m_end(start) {}

    std::int64_t end() const { return m_end; }
    const std::vector<Tick> &ticks() const { return m_ticks; }

    // Silence from the end up to `frame`.
    Write extendTo(std::int64_t frame);
    // A tick at `frame`, over what was queued there.
    Write put(std::int64_t frame, const std::vector<std::int16_t> &samples, Clock::time_point due, quint64 run);
    // Silences every tick due after `after` that starts at or after `from`
    // (the server can no longer take back what lies before it).
    Write cancel(Clock::time_point after, std::int64_t from);
    // The server has taken everything before `frame`.
    void forget(std::int64_t frame);

private:
    Write from(std::int64_t frame) const;

    std::int64_t m_base;
    std::int64_t m_end;
    std::vector<std::int16_t> m_frames; // frames m_base .. m_end
    std::vector<Tick> m_ticks;
};
