// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SoundOutput.h"

#include <cstdint>
#include <string>

struct IMMDeviceEnumerator;
struct IMMDevice;
struct IAudioClient;
struct IAudioRenderClient;
struct IAudioClock;
class DefaultDeviceWatch;

// The Windows audio session API's adapter of the tick engine: one shared
// stream on the default device, in its mix format, given what the engine
// hands it a little at a time, flushed (stopped, reset and started again)
// when the engine takes back what the device holds. Its position reports
// err both ways by a period. The thread that feeds it runs in the
// multimedia class, so that it is woken on time under load. While it is
// open, another device made the default output (the user picked other
// speakers, plugged in headphones) ends it as moved.
class WasapiOutput : public SoundOutput
{
public:
    WasapiOutput();
    ~WasapiOutput() override;

    bool open(TickEngine &engine) override;
    bool service(TickEngine &engine) override;
    const char *error() const override { return m_error.c_str(); }
    bool moved() const override;

private:
    bool fail(const char *what, long result);
    // Notes from now on whether another device becomes the default output.
    void watchDefault();
    bool report(TickEngine &engine);
    // Gives the device what the engine hands it, after a flush if it asks for one.
    bool feed(TickEngine &engine);
    bool write(const TickEngine::Write &write);
    double framesPlayed(std::uint64_t position) const;

    bool m_com = false;
    void *m_multimedia = nullptr; // the thread's MMCSS task
    // The watch is registered with the enumerator, which must outlive it.
    IMMDeviceEnumerator *m_devices = nullptr;
    DefaultDeviceWatch *m_watch = nullptr;
    IMMDevice *m_device = nullptr;
    IAudioClient *m_client = nullptr;
    IAudioRenderClient *m_render = nullptr;
    IAudioClock *m_clock = nullptr;
    int m_rate = 0;
    int m_channels = 0;
    bool m_float = false;
    std::uint32_t m_bufferFrames = 0;
    std::uint64_t m_frequency = 0;
    std::string m_error;
};
