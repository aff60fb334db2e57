// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PipeWireOutput.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long the graph may take to link a new stream to a device.
constexpr auto LinkTime = std::chrono::seconds(3);

// Whether a PipeWire daemon listens where a client would look for it, as
// libpipewire itself looks: without one, the library is not even started.
bool daemonListens()
{
    const char *remote = std::getenv("PIPEWIRE_REMOTE");
    std::string path = remote && *remote ? remote : "pipewire-0";
    if (path.front() != '/') {
        const char *dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (!dir || !*dir)
            dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir)
            return false;
        path = std::string(dir) + "/" + path;
    }
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

const pw_stream_events &PipeWireOutput::events()
{
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = [](void *data, pw_stream_state, pw_stream_state state, const char *) {
            auto *self = static_cast<PipeWireOutput *>(data);
            if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
                self->m_failed = true;
            self->m_streaming = state == PW_STREAM_STATE_STREAMING;
            pw_thread_loop_signal(self->m_loop, false);
        };
        e.process = &PipeWireOutput::process;
        return e;
    }();
    return events;
}

PipeWireOutput::PipeWireOutput() = default;

PipeWireOutput::~PipeWireOutput()
{
    if (!m_loop)
        return;
    pw_thread_loop_stop(m_loop);
    if (m_stream)
        pw_stream_destroy(m_stream);
    pw_thread_loop_destroy(m_loop);
}

bool PipeWireOutput::open(TickEngine &engine)
{
    m_error = "no PipeWire";
    if (!daemonListens())
        return false;
    m_ring.reset(new std::atomic<std::int16_t>[RingFrames]());
    pw_init(nullptr, nullptr);
    m_loop = pw_thread_loop_new("КАДАНСО", nullptr);
    if (!m_loop || pw_thread_loop_start(m_loop) < 0)
        return false;
    pw_thread_loop_lock(m_loop);
    // The stream connects to the daemon of its own; none there means no PipeWire.
    m_stream = pw_stream_new_simple(pw_thread_loop_get_loop(m_loop), "Тик",
                                    pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                      PW_KEY_MEDIA_ROLE, "Production", PW_KEY_APP_NAME, "КАДАНСО",
                                                      nullptr),
                                    &events(), this);
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_S16;
    info.channels = 1;
    info.rate = Rate;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod *params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // The graph's own thread takes each quantum as the cycle begins, so the
    // report of a cycle is true of the frames it took.
    const auto flags =
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    bool streaming = m_stream && pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) >= 0;
    const Clock::time_point until = Clock::now() + LinkTime;
    while (streaming && !m_streaming && !m_failed && Clock::now() < until)
        pw_thread_loop_timed_wait(m_loop, 1);
    streaming = streaming && m_streaming && !m_failed;
    pw_thread_loop_unlock(m_loop);
    if (!streaming)
        return false;
    m_error = "";
    engine.opened(Rate, ReportError::Late, Clock::now());
    write(engine.service(Clock::now()));
    return true;
}

bool PipeWireOutput::service(TickEngine &engine)
{
    if (m_failed) {
        m_error = "the PipeWire stream failed";
        return false;
    }
    const Clock::time_point now = Clock::now();
    if (engine.reportDue(now)) {
        // The latest cycle's report, unless it is the one already passed on.
        const std::uint32_t before = m_sequence.load(std::memory_order_acquire);
        const TickEngine::Report report{m_reportTaken.load(std::memory_order_relaxed),
                                        m_reportLatency.load(std::memory_order_relaxed),
                                        Clock::time_point(std::chrono::nanoseconds(m_reportNs.load(std::memory_order_relaxed)))};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (before % 2 == 0 && before == m_sequence.load(std::memory_order_relaxed) && before != m_lastSequence
            && before != 0) {
            m_lastSequence = before;
            engine.report(report);
        }
    }
    write(engine.service(now));
    return true;
}

void PipeWireOutput::write(const TickEngine::Write &write)
{
    if (write.count == 0)
        return;
    const std::int64_t taken = m_taken.load(std::memory_order_acquire);
    const std::int64_t end = write.at + std::int64_t(write.count);
    // Anything between the end of what was written and this write is silence.
    for (std::int64_t k = std::max(m_written.load(std::memory_order_relaxed), taken); k < write.at; ++k)
        m_ring[std::size_t(k % RingFrames)].store(0, std::memory_order_relaxed);
    for (std::int64_t k = std::max(write.at, taken); k < end && k < taken + RingFrames; ++k)
        m_ring[std::size_t(k % RingFrames)].store(write.frames[k - write.at], std::memory_order_relaxed);
    m_written.store(std::max(m_written.load(std::memory_order_relaxed), end), std::memory_order_release);
}

// On the graph's thread, once a cycle: hands over a quantum and says when
// its first frame is heard.
void PipeWireOutput::process(void *data)
{
    auto *self = static_cast<PipeWireOutput *>(data);
    pw_buffer *b = pw_stream_dequeue_buffer(self->m_stream);
    if (!b)
        return;
    spa_data &d = b->buffer->datas[0];
    auto *frames = static_cast<std::int16_t *>(d.data);
    if (!frames) {
        pw_stream_queue_buffer(self->m_stream, b);
        return;
    }
    std::uint64_t count = d.maxsize / sizeof(std::int16_t);
    if (b->requested)
        count = std::min<std::uint64_t>(count, b->requested);
    pw_time time{};
    pw_stream_get_time_n(self->m_stream, &time, sizeof time);

    const std::int64_t taken = self->m_taken.load(std::memory_order_relaxed);
    const std::int64_t written = self->m_written.load(std::memory_order_acquire);
    for (std::uint64_t j = 0; j < count; ++j) {
        const std::int64_t k = taken + std::int64_t(j);
        frames[j] = k < written ? self->m_ring[std::size_t(k % RingFrames)].load(std::memory_order_relaxed) : 0;
    }
    d.chunk->offset = 0;
    d.chunk->stride = sizeof(std::int16_t);
    d.chunk->size = std::uint32_t(count * sizeof(std::int16_t));
    b->size = count;

    if (time.rate.denom > 0) {
        // Frames until the first one taken now is heard: the graph's delay to
        // the device, what waits in the stream and its converter, and the
        // quantum the device holds ahead of it, which no node reports.
        const double delay = double(time.delay) * time.rate.num / time.rate.denom * Rate;
        const double ahead = delay + double(time.queued + time.buffered) + double(count);
        self->m_sequence.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        self->m_reportTaken.store(taken + std::int64_t(count), std::memory_order_relaxed);
        self->m_reportLatency.store(ahead + double(count), std::memory_order_relaxed);
        self->m_reportNs.store(time.now, std::memory_order_relaxed);
        self->m_sequence.fetch_add(1, std::memory_order_release);
    }
    self->m_taken.store(taken + std::int64_t(count), std::memory_order_release);
    pw_stream_queue_buffer(self->m_stream, b);
}
