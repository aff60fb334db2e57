// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "AudioClock.h"

#include <string_view>

// The kinds of sound system the engine writes to. An adapter says which it
// opened; what that means for the reports and the writes is decided here.
enum class SoundSystem {
    PulseAudio,
    PipeWire, // through its pulse server
    Wasapi,
};

// A pulse server, by the name it gives itself.
SoundSystem pulseServerNamed(std::string_view name);

// How the kind's position reports err.
ReportError reportErrorOf(SoundSystem system);

// Whether audio handed over stays open to being written over until the
// sound system takes it (a pulse server), or is the device's once given, to
// be taken back only by flushing all of it (WASAPI).
bool takesAudioOnlyAtItsEnd(SoundSystem system);
