// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "WasapiOutput.h"

#include "Tuning.h"

#include <windows.h>
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = TickEngine::Clock;
using ReferenceTime = std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10'000'000>>;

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
    // The player's own thread, which makes and uses this output alone. Wine
    // has no multimedia class service; the thread then runs as it was.
    m_com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    DWORD task = 0;
    m_multimedia = AvSetMmThreadCharacteristicsW(L"Pro Audio", &task);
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
    if (m_multimedia)
        AvRevertMmThreadCharacteristics(m_multimedia);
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
    const REFERENCE_TIME bufferTime = std::chrono::duration_cast<ReferenceTime>(Tuning::Wasapi::BufferTime).count();
    if ((m_float || pcm16) && m_channels > 0 && m_rate > 0)
        hr = m_client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, bufferTime, 0, format, nullptr);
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

    engine.opened(m_rate, SoundSystem::Wasapi, Clock::now());
    // What the engine hands over before the stream starts, so it never starts empty.
    if (!feed(engine))
        return false;
    if (FAILED(hr = m_client->Start()))
        return fail("IAudioClient::Start", hr);
    return true;
}

double WasapiOutput::framesPlayed(std::uint64_t position) const
{
    // The device position is the frame being played now. (Under Wine it
    // leads what is heard by a few ms at most; adding the stream's latency,
    // 20 ms there, put every tick that much early.)
    return double(position) * m_rate / double(m_frequency);
}

bool WasapiOutput::report(TickEngine &engine)
{
    UINT64 position = 0, stamp = 0;
    HRESULT hr = m_clock->GetPosition(&position, &stamp);
    if (FAILED(hr))
        return fail("IAudioClock::GetPosition", hr);
    UINT32 padding = 0;
    if (FAILED(hr = m_client->GetCurrentPadding(&padding)))
        return fail("IAudioClient::GetCurrentPadding", hr);
    // The stamp is on the performance counter, as the steady clock is here
    // too; only the origins may differ.
    const Clock::time_point now = Clock::now();
    const std::uint64_t counter = counterNow();
    const auto age = std::chrono::nanoseconds(std::int64_t(counter - std::min<std::uint64_t>(stamp, counter)) * 100);
    engine.report(TickEngine::DeviceReport{framesPlayed(position), std::int64_t(padding),
                                           now - std::chrono::duration_cast<Clock::duration>(age)});
    return true;
}

bool WasapiOutput::feed(TickEngine &engine)
{
    UINT32 padding = 0;
    HRESULT hr = m_client->GetCurrentPadding(&padding);
    if (FAILED(hr))
        return fail("IAudioClient::GetCurrentPadding", hr);
    const TickEngine::Write write =
        engine.service(Clock::now(), {std::int64_t(padding), std::int64_t(m_bufferFrames) - std::int64_t(padding)});
    if (!write.flush)
        return this->write(write);

    // The device drops everything it holds and has not played, and its
    // position starts again from 0; what should remain is written again.
    if (FAILED(hr = m_client->Stop()))
        return fail("IAudioClient::Stop", hr);
    if (FAILED(hr = m_client->GetCurrentPadding(&padding)))
        return fail("IAudioClient::GetCurrentPadding", hr);
    if (FAILED(hr = m_client->Reset()))
        return fail("IAudioClient::Reset", hr);
    UINT64 position = 0, stamp = 0;
    if (FAILED(hr = m_clock->GetPosition(&position, &stamp)))
        return fail("IAudioClock::GetPosition", hr);
    engine.flushed(std::int64_t(padding), framesPlayed(position), Clock::now());
    if (!this->write(engine.service(Clock::now(), {0, std::int64_t(m_bufferFrames)})))
        return false;
    if (FAILED(hr = m_client->Start()))
        return fail("IAudioClient::Start", hr);
    return true;
}

bool WasapiOutput::write(const TickEngine::Write &write)
{
    if (write.count == 0)
        return true;
    const auto count = UINT32(write.count);
    BYTE *data = nullptr;
    HRESULT hr = m_render->GetBuffer(count, &data);
    if (FAILED(hr))
        return fail("IAudioRenderClient::GetBuffer", hr);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int16_t sample = write.frames[i];
        for (int c = 0; c < m_channels; ++c) {
            if (m_float)
                reinterpret_cast<float *>(data)[std::size_t(i) * m_channels + c] = float(sample) / 32768.0f;
            else
                reinterpret_cast<std::int16_t *>(data)[std::size_t(i) * m_channels + c] = sample;
        }
    }
    if (FAILED(hr = m_render->ReleaseBuffer(count, 0)))
        return fail("IAudioRenderClient::ReleaseBuffer", hr);
    return true;
}

bool WasapiOutput::service(TickEngine &engine)
{
    const Clock::time_point now = Clock::now();
    if (engine.reportDue(now)) {
        if (!report(engine))
            return false;
        engine.asked(now);
    }
    return feed(engine);
}
