// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SoundOutput.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct pw_stream;
struct pw_stream_events;
struct pw_thread_loop;

// The tick engine's output as a native PipeWire stream: one mono 16-bit
// stream at 48 kHz. The graph pulls a quantum at a time on its own thread
// from a ring of frames kept by absolute position, so the engine may write
// over whatever the graph has not taken yet, as with a pulse server. Each
// cycle says, on the monotonic clock, when the first frame it took is heard:
// the cycle's time plus the delay through the graph, what waits in the
// stream and its converter, and the quantum the device still holds ahead of
// it. Those reports are exact, so they are fitted as reports that can only
// lag.
class PipeWireOutput : public SoundOutput
{
public:
    PipeWireOutput();
    ~PipeWireOutput() override;
    PipeWireOutput(const PipeWireOutput &) = delete;
    PipeWireOutput &operator=(const PipeWireOutput &) = delete;

    bool open(TickEngine &engine) override;
    bool service(TickEngine &engine) override;
    const char *error() const override { return m_error; }

    static constexpr int Rate = 48000;

private:
    static const pw_stream_events &events();
    static void process(void *self);
    void write(const TickEngine::Write &write);

    // Frame k of the stream lives at m_ring[k % RingFrames] from when it is
    // written until the graph takes it.
    static constexpr std::int64_t RingFrames = 1 << 17;
    std::unique_ptr<std::atomic<std::int16_t>[]> m_ring;
    std::atomic<std::int64_t> m_written{0}; // the end of what was written
    std::atomic<std::int64_t> m_taken{0}; // by the graph

    // The graph thread's last report, published under a sequence count.
    std::atomic<std::uint32_t> m_sequence{0};
    std::atomic<std::int64_t> m_reportTaken{0};
    std::atomic<double> m_reportLatency{0};
    std::atomic<std::int64_t> m_reportNs{0};
    std::uint32_t m_lastSequence = 0;

    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_streaming{false};
    const char *m_error = "";
    pw_thread_loop *m_loop = nullptr;
    pw_stream *m_stream = nullptr;
};
