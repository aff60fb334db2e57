// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TickSound.h"

#include <QFile>

QByteArray TickSound::readResource(const QString &type, const QString &name)
{
    QFile file(QStringLiteral(":/") + type + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Detach from the resource's read-only memory: the caller owns the copy.
    QByteArray bytes = file.readAll();
    bytes.detach();
    return bytes;
}
