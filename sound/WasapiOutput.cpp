// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "WasapiOutput.h"

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using namespace std::chrono_literals;
using Clock = TickEngine::Clock;

// The device is given this much ahead of what it has taken, and no more:
// whatever lies beyond can still be taken back on a stop. Longer than a
// late wake-up of the player, short enough that a stop 150 ms before a tick
// still silences it (with the engine's own guard on top).
constexpr auto Lead = 100ms;
// How often the device is topped up.
constexpr auto Topping = 30ms;
// The shared stream's own buffer: room for the lead and a stall beyond it.
constexpr REFERENCE_TIME BufferTime = 2'000'000; // 200 ms in 100 ns units

// The subtypes of an extensible format, as the headers' GUIDs would need a
// library of their own.
constexpr GUID SubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID SubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

template <class T>
void release(T *&p)
{
    if (p)
        p->Release();
    p = nullptr;
}

// Now, on the counter the audio clock stamps its positions with, in 100 ns units.
std::uint64_t counterNow()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return std::uint64_t(double(count.QuadPart) * 1e7 / double(frequency.QuadPart));
}

} // namespace

WasapiOutput::WasapiOutput()
{
    // The player's own thread, which makes and uses this output alone.
    m_com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

WasapiOutput::~WasapiOutput()
{
    if (m_client)
        m_client->Stop();
    release(m_clock);
    release(m_render);
    release(m_client);
    release(m_device);
    if (m_com)
        CoUninitialize();
}

bool WasapiOutput::fail(const char *what, long result)
{
    if (m_error.empty()) {
        char text[96];
        std::snprintf(text, sizeof text, "WASAPI: %s, 0x%08lx", what, static_cast<unsigned long>(result));
        m_error = text;
    }
    return false;
}

bool WasapiOutput::open(TickEngine &engine)
{
    if (!m_com)
        return fail("CoInitializeEx", E_FAIL);
    IMMDeviceEnumerator *devices = nullptr;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void **>(&devices));
    if (FAILED(hr))
        return fail("no device enumerator", hr);
    hr = devices->GetDefaultAudioEndpoint(eRender, eConsole, &m_device);
    devices->Release();
    if (FAILED(hr))
        return fail("no output device", hr);
    hr = m_device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void **>(&m_client));
    if (FAILED(hr))
        return fail("IMMDevice::Activate", hr);

    WAVEFORMATEX *format = nullptr;
    if (FAILED(hr = m_client->GetMixFormat(&format)))
        return fail("IAudioClient::GetMixFormat", hr);
    GUID subtype = format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? SubtypeFloat
                   : format->wFormatTag == WAVE_FORMAT_PCM     ? SubtypePcm
                                                               : GUID{};
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22)
        subtype = reinterpret_cast<const WAVEFORMATEXTENSIBLE *>(format)->SubFormat;
    m_float = IsEqualGUID(subtype, SubtypeFloat) && format->wBitsPerSample == 32;
    const bool pcm16 = IsEqualGUID(subtype, SubtypePcm) && format->wBitsPerSample == 16;
    m_rate = int(format->nSamplesPerSec);
    m_channels = format->nChannels;
    if ((m_float || pcm16) && m_channels > 0 && m_rate > 0)
        hr = m_client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, BufferTime, 0, format, nullptr);
    else
        hr = AUDCLNT_E_UNSUPPORTED_FORMAT;
    CoTaskMemFree(format);
    if (FAILED(hr))
        return fail("IAudioClient::Initialize", hr);

    UINT32 frames = 0;
    if (FAILED(hr = m_client->GetBufferSize(&frames)))
        return fail("IAudioClient::GetBufferSize", hr);
    m_bufferFrames = frames;
    if (FAILED(hr = m_client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void **>(&m_render)))
        || FAILED(hr = m_client->GetService(__uuidof(IAudioClock), reinterpret_cast<void **>(&m_clock))))
        return fail("IAudioClient::GetService", hr);
    UINT64 frequency = 0;
    if (FAILED(hr = m_clock->GetFrequency(&frequency)) || frequency == 0)
        return fail("IAudioClock::GetFrequency", hr);
    m_frequency = frequency;

    engine.opened(m_rate, ReportError::Both, Clock::now());
    // Silence ahead before the stream starts, so it never starts empty.
    const TickEngine::Write write = engine.service(Clock::now());
    m_queued.assign(write.frames, write.frames + write.count);
    if (!feed())
        return false;
    if (FAILED(hr = m_client->Start()))
        return fail("IAudioClient::Start", hr);
    m_serviceBy = Clock::now() + Topping;
    return true;
}

bool WasapiOutput::report(TickEngine &engine)
{
    UINT64 position = 0, stamp = 0;
    const HRESULT hr = m_clock->GetPosition(&position, &stamp);
    if (FAILED(hr))
        return fail("IAudioClock::GetPosition", hr);
    // The stamp is on the performance counter, as the steady clock is here
    // too; only the origins may differ.
    const Clock::time_point now = Clock::now();
    const std::uint64_t counter = counterNow();
    const auto age = std::chrono::nanoseconds(std::int64_t(counter - std::min<std::uint64_t>(stamp, counter)) * 100);
    // The device position is the frame being played now. (Under Wine it
    // leads what is heard by a few ms at most; adding the stream's latency,
    // 20 ms there, put every tick that much early.)
    const double heard = double(position) * m_rate / double(m_frequency);
    engine.report({m_given, double(m_given) - heard, now - std::chrono::duration_cast<Clock::duration>(age)});
    return true;
}

bool WasapiOutput::feed()
{
    UINT32 padding = 0;
    HRESULT hr = m_client->GetCurrentPadding(&padding);
    if (FAILED(hr))
        return fail("IAudioClient::GetCurrentPadding", hr);
    const auto lead = std::uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(Lead).count() * m_rate / 1'000'000);
    const std::uint32_t target = std::min(lead, m_bufferFrames);
    if (padding == 0 && m_given > 0)
        ++m_underruns;
    if (padding >= target || m_queued.empty())
        return true;
    const auto count = std::uint32_t(std::min<std::size_t>(target - padding, m_queued.size()));
    BYTE *data = nullptr;
    if (FAILED(hr = m_render->GetBuffer(count, &data)))
        return fail("IAudioRenderClient::GetBuffer", hr);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int16_t sample = m_queued[i];
        for (int c = 0; c < m_channels; ++c) {
            if (m_float)
                reinterpret_cast<float *>(data)[std::size_t(i) * m_channels + c] = float(sample) / 32768.0f;
            else
                reinterpret_cast<std::int16_t *>(data)[std::size_t(i) * m_channels + c] = sample;
        }
    }
    if (FAILED(hr = m_render->ReleaseBuffer(count, 0)))
        return fail("IAudioRenderClient::ReleaseBuffer", hr);
    m_queued.erase(m_queued.begin(), m_queued.begin() + count);
    m_given += count;
    return true;
}

bool WasapiOutput::service(TickEngine &engine)
{
    const Clock::time_point now = Clock::now();
    if (engine.reportDue(now) && !report(engine))
        return false;
    const TickEngine::Write write = engine.service(now);
    if (write.count > 0) {
        // What the device was given already cannot be taken back; the
        // write's end is the queue's new end.
        const std::int64_t skip = std::max<std::int64_t>(0, m_given - write.at);
        if (skip < std::int64_t(write.count)) {
            const auto from = std::size_t(write.at + skip - m_given);
            m_queued.resize(from);
            m_queued.insert(m_queued.end(), write.frames + skip, write.frames + write.count);
        }
    }
    m_serviceBy = now + Topping;
    return feed();
}
