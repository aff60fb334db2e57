// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PreferredOutput.h"

#include "PipeWireOutput.h"
#include "PulseOutput.h"

// Tries a native PipeWire stream first and, if it does not open, replaces it with a pulse server
// stream and returns whether that one opened.
bool PreferredOutput::open(TickEngine &engine)
{
    m_output = std::make_unique<PipeWireOutput>();
    if (m_output->open(engine))
        return true;
    m_output = std::make_unique<PulseOutput>();
    return m_output->open(engine);
}
