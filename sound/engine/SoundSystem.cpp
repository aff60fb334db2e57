// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "SoundSystem.h"

SoundSystem pulseServerNamed(std::string_view name)
{
    // PipeWire's pulse server calls itself "PulseAudio (on PipeWire 1.0.5)".
    return name.find("PipeWire") != std::string_view::npos ? SoundSystem::PipeWire : SoundSystem::PulseAudio;
}

ReportError reportErrorOf(SoundSystem system)
{
    switch (system) {
    case SoundSystem::PulseAudio: return ReportError::Late;
    case SoundSystem::PipeWire: return ReportError::Quantum;
    case SoundSystem::Wasapi: return ReportError::Both;
    }
    return ReportError::Late;
}

bool takesAudioOnlyAtItsEnd(SoundSystem system)
{
    return system == SoundSystem::Wasapi;
}
