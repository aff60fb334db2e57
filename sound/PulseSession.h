// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <pulse/pulseaudio.h>

#include <string>

// A connection to the sound server on a threaded main loop of its own, with
// at most one mono 16-bit stream: connecting, the default sink's rate,
// waiting for the stream, and the teardown in the order libpulse wants.
// Every call but the constructor and the destructor is made with the loop
// locked (Lock).
class PulseSession
{
public:
    class Lock
    {
    public:
        explicit Lock(const PulseSession &session) : m_loop(session.m_loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

    PulseSession();
    ~PulseSession();
    PulseSession(const PulseSession &) = delete;
    PulseSession &operator=(const PulseSession &) = delete;

    pa_stream *stream() const { return m_stream; }

    // Connects as `name`; blocks while the server answers.
    bool connect(const char *name);
    // The server's name, which says whether it is PipeWire's pulse server.
    std::string serverName();
    // The default sink's sample rate, or `fallback` if there is none.
    int defaultSinkRate(int fallback);
    // A stream of `rate` frames a second, to be connected by the caller.
    pa_stream *newStream(const char *name, int rate);
    // Waits until the stream is ready; false if it failed.
    bool waitForStream();
    // Waits for an operation to end and releases it.
    void wait(pa_operation *operation);

    bool good() const;
    const char *error() const;

private:
    pa_threaded_mainloop *m_loop;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
};
