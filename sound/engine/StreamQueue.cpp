// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "StreamQueue.h"

#include <algorithm>

void StreamQueue::extendTo(std::int64_t frame)
{
    if (frame <= m_end)
        return;
    // The new frames are zero, so the buffer keeps one sample per frame from m_base to the new
    // end.
    m_frames.resize(std::size_t(frame - m_base), 0);
    // The new silence goes out with the next flush.
    m_changed = std::min(m_changed, m_end);
    m_end = frame;
}

void StreamQueue::put(std::int64_t frame, std::span<const std::int16_t> samples, Clock::time_point due,
                      std::uint64_t run)
{
    const std::int64_t length = std::int64_t(samples.size());
    // With frame 90, 20 samples and base 100, only samples 10 to 19 are copied, to frames 100 to
    // 109.
    const std::int64_t first = std::max(frame, m_base);
    // A tick that ends at or before the base is not recorded at all.
    if (frame + length <= first)
        return;
    extendTo(frame + length);
    std::copy(samples.begin() + (first - frame), samples.end(), m_frames.begin() + (first - m_base));
    m_ticks.push_back({frame, length, due, run});
    m_changed = std::min(m_changed, first);
}

std::vector<StreamQueue::Tick> StreamQueue::cancel(Clock::time_point after, std::int64_t from)
{
    std::vector<Tick> cancelled;
    std::erase_if(m_ticks, [&](const Tick &tick) {
        // With after at its minimum, every due time qualifies; a tick starting before the base may
        // have been taken, so it stays.
        if (tick.due <= after || tick.frame < std::max(from, m_base))
            return false;
        const auto begin = m_frames.begin() + (tick.frame - m_base);
        std::fill(begin, begin + tick.length, 0);
        // Everything from the tick on is handed over again.
        m_changed = std::min(m_changed, tick.frame);
        cancelled.push_back(tick);
        return true;
    });
    return cancelled;
}

void StreamQueue::forget(std::int64_t frame)
{
    if (frame <= m_base)
        return;
    if (frame >= m_end) {
        // Taken past all that was queued (it caught up after a freeze):
        // the queue starts again there, with no gap to fill.
        m_frames.clear();
        m_ticks.clear();
        m_base = m_end = m_changed = m_sent = frame;
        return;
    }
    m_frames.erase(m_frames.begin(), m_frames.begin() + (frame - m_base));
    m_base = frame;
    // Nothing before the base can be handed over again, so m_changed and m_sent move up to it.
    m_changed = std::max(m_changed, m_base);
    m_sent = std::max(m_sent, m_base);
    // A tick straddling the new base stays listed, but cancel() no longer reaches it.
    std::erase_if(m_ticks, [&](const Tick &tick) { return tick.frame + tick.length <= m_base; });
}

void StreamQueue::resend(std::int64_t frame)
{
    // With base 200 and end 500, resend(150) restarts at 200.
    m_sent = std::clamp(frame, m_base, m_end);
    m_changed = m_sent;
}

StreamQueue::Write StreamQueue::flush(std::int64_t upTo)
{
    // With base 100, end 300, m_changed 180 and upTo 250, frames 180 to 249 go out and m_changed
    // becomes 250.
    const std::int64_t from = std::clamp(m_changed, m_base, m_end);
    const std::int64_t to = std::clamp(upTo, from, m_end);
    m_changed = to;
    m_sent = std::max(m_sent, to);
    const std::size_t skip = std::size_t(from - m_base);
    return {from, m_frames.data() + skip, std::size_t(to - from), false};
}
