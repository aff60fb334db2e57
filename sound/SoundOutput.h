// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "TickEngine.h"

// An output stream of one sound system, driven by the tick engine: it opens
// the stream and says which kind of sound system it found, passes on what
// the sound system reports and writes what the engine returns. It decides
// nothing. Every call is made on the player's thread; the engine is never
// touched from the sound system's own threads.
class SoundOutput
{
public:
    virtual ~SoundOutput() = default;

    // Opens the stream and tells the engine its rate and the kind of sound
    // system. Blocks while the sound system answers; false if it failed.
    virtual bool open(TickEngine &engine) = 0;
    // Asks for a report if the engine wants one, hands over the reports
    // that came in and writes what the engine returns. False once the
    // stream has failed.
    virtual bool service(TickEngine &engine) = 0;
    // Why the last call failed, in the sound system's words.
    virtual const char *error() const = 0;
    // Whether the stream ended because the user's sound now goes to another
    // device (other speakers picked, headphones plugged in), not for a fault.
    virtual bool moved() const { return false; }
};
