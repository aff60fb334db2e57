// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "WasapiOutput.h"

#include "Tuning.h"

#include <windows.h>
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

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

// Told by the audio service, on a thread of its own (Wine's, under Wine),
// when a default device changes, and notes whether the default output is no
// longer the device played on; the player's thread reads that.
class DefaultDeviceWatch final : public IMMNotificationClient
{
public:
    explicit DefaultDeviceWatch(std::wstring device) : m_device(std::move(device)) {}

    bool changed() const { return m_changed.load(); }

    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR device) override
    {
        // Windows tells each role apart, and Wine also announces a default
        // set to the very device played on, which must not cost a new stream.
        if (flow == eRender && role == eConsole && (!device || m_device != device))
            m_changed.store(true);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
            *object = static_cast<IMMNotificationClient *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    ~DefaultDeviceWatch() = default;

    const std::wstring m_device;
    std::atomic<ULONG> m_references{1};
    std::atomic<bool> m_changed{false};
};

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
    if (m_watch)
        m_devices->UnregisterEndpointNotificationCallback(m_watch);
    release(m_watch);
    release(m_clock);
    release(m_render);
    release(m_client);
    release(m_device);
    release(m_devices);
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
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void **>(&m_devices));
    if (FAILED(hr))
        return fail("no device enumerator", hr);
    hr = m_devices->GetDefaultAudioEndpoint(eRender, eConsole, &m_device);
    if (FAILED(hr))
        return fail("no output device", hr);
    watchDefault();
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

void WasapiOutput::watchDefault()
{
    wchar_t *id = nullptr;
    if (FAILED(m_device->GetId(&id)))
        return;
    m_watch = new DefaultDeviceWatch(id);
    CoTaskMemFree(id);
    if (FAILED(m_devices->RegisterEndpointNotificationCallback(m_watch))) {
        // Without the watch the stream plays on where it is.
        release(m_watch);
        return;
    }
    // A change between finding the default and the watch's start is told
    // to no one: ask again.
    IMMDevice *now = nullptr;
    if (SUCCEEDED(m_devices->GetDefaultAudioEndpoint(eRender, eConsole, &now))) {
        if (SUCCEEDED(now->GetId(&id))) {
            m_watch->OnDefaultDeviceChanged(eRender, eConsole, id);
            CoTaskMemFree(id);
        }
        now->Release();
    }
}

bool WasapiOutput::moved() const
{
    return m_watch && m_watch->changed();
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
    if (moved())
        return fail("the default output device changed", S_OK);
    const Clock::time_point now = Clock::now();
    if (engine.reportDue(now)) {
        if (!report(engine))
            return false;
        engine.asked(now);
    }
    return feed(engine);
}
