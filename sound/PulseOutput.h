// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "PulseSession.h"
#include "SoundOutput.h"

#include <vector>

// The tick engine's output through a PulseAudio server, or PipeWire's pulse
// server: one mono 16-bit stream at the default sink's rate, written at
// absolute positions (so the engine may write over what is queued), its
// position read from the server's timing reports. The server's name tells
// the engine whether it is PipeWire's, whose reports it reads otherwise.
class PulseOutput : public SoundOutput
{
public:
    bool open(TickEngine &engine) override;
    bool service(TickEngine &engine) override;
    const char *error() const override { return m_error; }

private:
    static void updated(pa_stream *stream, int success, void *self);
    static void suspendedChanged(pa_stream *stream, void *self);
    bool write(const TickEngine::Write &write);
    bool fail();

    int m_rate = 0;
    bool m_asking = false; // a report is on its way
    // What came in from the server's thread, in order: reports, and whether
    // the sink was suspended.
    struct Event
    {
        TickEngine::Report report;
        int suspended; // -1 for a report
    };
    std::vector<Event> m_events;
    const char *m_error = "";
    // Last, so that it goes first: its main loop, which calls back into the
    // members above, stops before they go.
    PulseSession m_pulse;
};
