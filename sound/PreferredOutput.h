// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SoundOutput.h"

#include <memory>

// The sound system this desktop runs: PipeWire natively where it runs, whose
// own reports say when a frame is heard, else a PulseAudio server (or
// PipeWire's pulse server where only that can be reached).
class PreferredOutput : public SoundOutput
{
public:
    bool open(TickEngine &engine) override;
    bool service(TickEngine &engine) override { return m_output->service(engine); }
    const char *error() const override { return m_output ? m_output->error() : ""; }

private:
    std::unique_ptr<SoundOutput> m_output;
};
