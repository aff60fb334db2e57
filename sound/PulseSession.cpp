// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PulseSession.h"

#include <cstdint>

namespace {

// Each context state change wakes connect(), which rereads the state itself, so no state is passed
// on here.
void signalContext(pa_context *, void *loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
}

void signalStream(pa_stream *, void *loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
}

// The rate starts as the caller's fallback and is replaced only by a real sink's nonzero rate.
struct SinkRate
{
    pa_threaded_mainloop *loop;
    int rate;
};

// libpulse may call this once with the sink and once more with eol set; every call signals, and
// wait() decides by the operation's state.
void sinkInfo(pa_context *, const pa_sink_info *info, int eol, void *data)
{
    auto *sink = static_cast<SinkRate *>(data);
    if (!eol && info && info->sample_spec.rate > 0)
        sink->rate = int(info->sample_spec.rate);
    pa_threaded_mainloop_signal(sink->loop, 0);
}

struct ServerName
{
    pa_threaded_mainloop *loop;
    std::string name;
};

// An answer without a name leaves the name empty.
void serverInfo(pa_context *, const pa_server_info *info, void *data)
{
    auto *server = static_cast<ServerName *>(data);
    if (info && info->server_name)
        server->name = info->server_name;
    pa_threaded_mainloop_signal(server->loop, 0);
}

} // namespace

PulseSession::PulseSession()
    : m_loop(pa_threaded_mainloop_new())
{
    // Started at once, so every later call runs with the loop locked against its thread.
    pa_threaded_mainloop_start(m_loop);
}

PulseSession::~PulseSession()
{
    // Stopping the loop first means no callback can run while the stream and the context are
    // released.
    pa_threaded_mainloop_stop(m_loop);
    if (m_stream)
        pa_stream_unref(m_stream);
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    pa_threaded_mainloop_free(m_loop);
}

bool PulseSession::connect(const char *name)
{
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), name);
    pa_context_set_state_callback(m_context, signalContext, m_loop);
    // On failure the context stays in m_context, and the destructor releases it.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return false;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        // Waiting unlocks the loop until signalContext signals, then locks it again.
        pa_threaded_mainloop_wait(m_loop);
    }
}

std::string PulseSession::serverName()
{
    ServerName server{m_loop, {}};
    wait(pa_context_get_server_info(m_context, serverInfo, &server));
    return server.name;
}

int PulseSession::defaultSinkRate(int fallback)
{
    SinkRate sink{m_loop, fallback};
    wait(pa_context_get_sink_info_by_name(m_context, "@DEFAULT_SINK@", sinkInfo, &sink));
    return sink.rate;
}

pa_stream *PulseSession::newStream(const char *name, int rate)
{
    // One signed 16-bit little-endian channel: two bytes a frame, as the callers' byte counts
    // assume.
    const pa_sample_spec spec{PA_SAMPLE_S16LE, std::uint32_t(rate), 1};
    m_stream = pa_stream_new(m_context, name, &spec, nullptr);
    if (m_stream)
        pa_stream_set_state_callback(m_stream, signalStream, m_loop);
    return m_stream;
}

// Needs newStream() and a connect call first: signalStream is what wakes this loop.
bool PulseSession::waitForStream()
{
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(state))
            return false;
        pa_threaded_mainloop_wait(m_loop);
    }
}

void PulseSession::wait(pa_operation *operation)
{
    // It also stops once the context fails, so a dead server cannot hold the caller forever; a
    // null operation just returns.
    while (operation && pa_operation_get_state(operation) == PA_OPERATION_RUNNING
           && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        pa_threaded_mainloop_wait(m_loop);
    if (operation)
        pa_operation_unref(operation);
}

bool PulseSession::good() const
{
    return m_context && m_stream && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))
           && PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream));
}

const char *PulseSession::error() const
{
    // With no context there is no errno to read, so an internal error is reported.
    return pa_strerror(m_context ? pa_context_errno(m_context) : PA_ERR_INTERNAL);
}
