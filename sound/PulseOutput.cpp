// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PulseOutput.h"

#include "ReportTime.h"

#include <chrono>
#include <cstring>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t FrameBytes = 2;
constexpr int FallbackRate = 48000;

// The server's buffer and how much it asks for at a time: ordinary sizes,
// no early requests. Both servers give the device what is left over, here
// 50 ms (PipeWire rounds it to a quantum): long enough that the server wakes
// rarely (20 ms cost it two to three times the CPU, measured), short enough
// that a stop can still take back a tick due 70 ms later.
constexpr auto TargetLength = 500ms;
constexpr auto DeviceLatency = 50ms;
constexpr auto RequestSize = (TargetLength - DeviceLatency) / 2;

std::uint32_t bytesIn(std::chrono::milliseconds d, int rate)
{
    return std::uint32_t(d.count() * rate / 1000 * std::int64_t(FrameBytes));
}

} // namespace

bool PulseOutput::open(TickEngine &engine)
{
    PulseSession::Lock lock(m_pulse);
    if (!m_pulse.connect("КАДАНСО"))
        return fail();
    const bool pipeWire = std::strstr(m_pulse.serverName().c_str(), "PipeWire") != nullptr;
    m_rate = m_pulse.defaultSinkRate(FallbackRate);
    pa_stream *stream = m_pulse.newStream("Тик", m_rate);
    if (!stream)
        return fail();
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = bytesIn(TargetLength, m_rate);
    // Playing starts at once and never stops for want of data, so the
    // stream's frames and its clock stay in step.
    attr.prebuf = 0;
    attr.minreq = bytesIn(std::chrono::duration_cast<std::chrono::milliseconds>(RequestSize), m_rate);
    attr.fragsize = std::uint32_t(-1);
    pa_stream_set_suspended_callback(stream, &PulseOutput::suspendedChanged, this);
    if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0
        || !m_pulse.waitForStream())
        return fail();
    engine.opened(m_rate, pipeWire ? ReportError::Quantum : ReportError::Late, std::chrono::steady_clock::now());
    return write(engine.service(std::chrono::steady_clock::now()));
}

bool PulseOutput::service(TickEngine &engine)
{
    PulseSession::Lock lock(m_pulse);
    if (!m_pulse.good())
        return fail();
    const auto now = std::chrono::steady_clock::now();
    if (engine.reportDue(now) && !m_asking) {
        if (pa_operation *op = pa_stream_update_timing_info(m_pulse.stream(), &PulseOutput::updated, this)) {
            m_asking = true;
            pa_operation_unref(op);
        }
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
    if (!success || !info || info->read_index_corrupt)
        return;
    const TickEngine::Report report{info->read_index / std::int64_t(FrameBytes),
                                    double(info->sink_usec) * output->m_rate / 1e6, reportTime(info->timestamp)};
    output->m_events.push_back({report, -1});
}

void PulseOutput::suspendedChanged(pa_stream *stream, void *self)
{
    static_cast<PulseOutput *>(self)->m_events.push_back({{}, pa_stream_is_suspended(stream) > 0 ? 1 : 0});
}

bool PulseOutput::write(const TickEngine::Write &write)
{
    if (write.count == 0)
        return true;
    if (pa_stream_write(m_pulse.stream(), write.frames, write.count * FrameBytes, nullptr,
                        write.at * std::int64_t(FrameBytes), PA_SEEK_ABSOLUTE) < 0)
        return fail();
    return true;
}

bool PulseOutput::fail()
{
    if (!*m_error)
        m_error = m_pulse.error();
    return false;
}
