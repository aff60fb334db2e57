// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "StreamQueue.h"

#include <algorithm>

// Clamps into m_base..m_end, so a frame before the base starts at the base and one past the end
// gives an empty Write at the end.
StreamQueue::Write StreamQueue::from(std::int64_t frame) const
{
    frame = std::clamp(frame, m_base, m_end);
    const std::size_t skip = std::size_t(frame - m_base);
    return {frame, m_frames.data() + skip, m_frames.size() - skip};
}

StreamQueue::Write StreamQueue::extendTo(std::int64_t frame)
{
    const std::int64_t oldEnd = m_end;
    // Only grows: extendTo(150) on frames 0..100 adds 50 zeros and returns frames 100..150; a
    // frame at or before the end returns an empty Write.
    if (frame > m_end) {
        m_frames.resize(std::size_t(frame - m_base), 0);
        m_end = frame;
    }
    return from(oldEnd);
}

StreamQueue::Write StreamQueue::put(std::int64_t frame, const std::vector<std::int16_t> &samples,
                                    Clock::time_point due, quint64 run)
{
    const std::int64_t length = std::int64_t(samples.size());
    const std::int64_t first = std::max(frame, m_base);
    // The server has already taken the samples before m_base, so a tick that lies wholly before it
    // is neither written nor recorded.
    if (frame + length <= first)
        return {};
    const std::int64_t oldEnd = m_end;
    extendTo(frame + length);
    std::copy(samples.begin() + (first - frame), samples.end(), m_frames.begin() + (first - m_base));
    m_ticks.push_back({frame, length, due, run});
    // A tick past the old end goes out with the silence before it.
    return from(std::min(first, oldEnd));
}

StreamQueue::Write StreamQueue::cancel(Clock::time_point after, std::int64_t from)
{
    // Stays m_end when nothing is cancelled, which then returns an empty Write.
    std::int64_t first = m_end;
    std::erase_if(m_ticks, [&](const Tick &tick) {
        if (tick.due <= after || tick.frame < from)
            return false;
        const auto begin = m_frames.begin() + (std::max(tick.frame, m_base) - m_base);
        std::fill(begin, begin + (tick.frame + tick.length - std::max(tick.frame, m_base)), 0);
        first = std::min(first, tick.frame);
        return true;
    });
    if (first == m_end)
        return {};
    return this->from(first);
}

void StreamQueue::forget(std::int64_t frame)
{
    frame = std::min(frame, m_end);
    if (frame <= m_base)
        return;
    m_frames.erase(m_frames.begin(), m_frames.begin() + (frame - m_base));
    m_base = frame;
    // A tick that reaches past the new base is kept.
    std::erase_if(m_ticks, [&](const Tick &tick) { return tick.frame + tick.length <= m_base; });
}
