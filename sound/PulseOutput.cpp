// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PulseOutput.h"

#include "ReportTime.h"
#include "Tuning.h"

#include <chrono>

namespace {

constexpr int FallbackRate = 48000;

std::uint32_t bytesIn(std::chrono::steady_clock::duration d, int rate)
{
    return std::uint32_t(framesIn(d, rate) * PulseFrameBytes);
}

} // namespace

bool PulseOutput::open(TickEngine &engine)
{
    PulseSession::Lock lock(m_pulse);
    if (!m_pulse.connect("КАДАНСО"))
        return fail();
    const std::string serverName = m_pulse.serverName();
    m_rate = m_pulse.defaultSinkRate(FallbackRate);
    pa_stream *stream = m_pulse.newStream("Тик", m_rate);
    if (!stream)
        return fail();
    // The sizes are the tuning table's: the server's buffer and what it
    // leaves the device decide how long a stall it rides out and what a
    // stop can still take back.
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = bytesIn(Tuning::Pulse::TargetLength, m_rate);
    // Playing starts at once and never stops for want of data, so the
    // stream's frames and its clock stay in step.
    attr.prebuf = 0;
    attr.minreq = bytesIn(Tuning::Pulse::RequestSize, m_rate);
    attr.fragsize = std::uint32_t(-1);
    pa_stream_set_suspended_callback(stream, &PulseOutput::suspendedChanged, this);
    if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0
        || !m_pulse.waitForStream())
        return fail();
    engine.opened(m_rate, pulseServerNamed(serverName), std::chrono::steady_clock::now());
    return write(engine.service(std::chrono::steady_clock::now()));
}

bool PulseOutput::service(TickEngine &engine)
{
    PulseSession::Lock lock(m_pulse);
    if (!m_pulse.good())
        return fail();
    const auto now = std::chrono::steady_clock::now();
    if (engine.reportDue(now)) {
        // One still on its way counts as asked for.
        if (!m_asking) {
            if (pa_operation *op = pa_stream_update_timing_info(m_pulse.stream(), &PulseOutput::updated, this)) {
                m_asking = true;
                pa_operation_unref(op);
            }
        }
        engine.asked(now);
    }
    for (const Event &event : m_events) {
        if (event.suspended < 0)
            engine.report(event.report);
        else
            engine.suspended(event.suspended != 0);
    }
    m_events.clear();
    return write(engine.service(now)) && (m_pulse.good() || fail());
}

// A report of the server: how far it has read the stream, how long until
// what it read last is heard, and when that was true.
void PulseOutput::updated(pa_stream *stream, int success, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    output->m_asking = false;
    const pa_timing_info *info = pa_stream_get_timing_info(stream);
    if (!success || !info)
        return;
    if (const std::optional<PositionReport> report = positionReport(*info, output->m_rate, ClockReading::now()))
        output->m_events.push_back({*report, -1});
}

void PulseOutput::suspendedChanged(pa_stream *stream, void *self)
{
    static_cast<PulseOutput *>(self)->m_events.push_back({{}, pa_stream_is_suspended(stream) > 0 ? 1 : 0});
}

bool PulseOutput::write(const TickEngine::Write &write)
{
    if (write.count == 0)
        return true;
    if (pa_stream_write(m_pulse.stream(), write.frames, write.count * std::size_t(PulseFrameBytes), nullptr,
                        write.at * PulseFrameBytes, PA_SEEK_ABSOLUTE) < 0)
        return fail();
    return true;
}

bool PulseOutput::fail()
{
    if (!*m_error)
        m_error = m_pulse.error();
    return false;
}
