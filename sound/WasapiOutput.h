// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SoundOutput.h"

#include <cstdint>
#include <string>
#include <vector>

struct IMMDevice;
struct IAudioClient;
struct IAudioRenderClient;
struct IAudioClock;

// The Windows audio session API's adapter of the tick engine: one shared
// stream on the default device, in its mix format, fed a little at a time
// from what the engine queued, so that the engine can still take back
// anything the device has not been given yet.
class WasapiOutput : public SoundOutput
{
public:
    WasapiOutput();
    ~WasapiOutput() override;

    bool open(TickEngine &engine) override;
    bool service(TickEngine &engine) override;
    TickEngine::Clock::time_point serviceBy() const override { return m_serviceBy; }
    std::uint64_t underruns() const override { return m_underruns; }
    const char *error() const override { return m_error.c_str(); }

private:
    bool fail(const char *what, long result);
    // Hands the device what it can take of the engine's frames, up to the lead.
    bool feed();
    bool report(TickEngine &engine);

    bool m_com = false;
    IMMDevice *m_device = nullptr;
    IAudioClient *m_client = nullptr;
    IAudioRenderClient *m_render = nullptr;
    IAudioClock *m_clock = nullptr;
    int m_rate = 0;
    int m_channels = 0;
    bool m_float = false;
    std::uint32_t m_bufferFrames = 0;
    std::uint64_t m_frequency = 0;
    std::int64_t m_given = 0; // frames handed to the device
    std::uint64_t m_underruns = 0;
    std::vector<std::int16_t> m_queued; // the engine's frames from m_given on
    TickEngine::Clock::time_point m_serviceBy{};
    std::string m_error;
};
