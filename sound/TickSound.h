// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

namespace TickSound {

// The raw bytes of a resource built into the executable, found by type and
// name, as a fresh array; empty if there is none.
QByteArray readResource(const QString &type, const QString &name);

// The tick, a RIFF/WAVE image.
inline QByteArray read() { return readResource(QStringLiteral("WAVE"), QStringLiteral("TIC")); }

} // namespace TickSound
