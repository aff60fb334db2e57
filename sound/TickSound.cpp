// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TickSound.h"

#include <QFile>

QByteArray TickSound::readResource(const QString &type, const QString &name)
{
    QFile file(QStringLiteral(":/") + type + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll(); // a copy: the resource's own memory stays read-only
}
