// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "CommandButton.h"

#include <QPainter>
#include <qdrawutil.h>

void CommandButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPalette &pal = palette();
    const bool down = isDown();
    const QColor face = pal.color(QPalette::Button);
    painter.fillRect(rect(), face);
    // Light and shade from the face itself, so the edge suits any colour.
    QPalette edge = pal;
    edge.setColor(QPalette::Light, face.lighter(150));
    edge.setColor(QPalette::Dark, face.darker(200));
    edge.setColor(QPalette::Mid, face.darker(150));
    qDrawShadePanel(&painter, rect(), edge, down, 2);
    painter.setPen(pal.color(QPalette::ButtonText));
    painter.setFont(font());
    const QRect label = rect().translated(down ? 1 : 0, down ? 1 : 0);
    painter.drawText(label, Qt::AlignCenter | Qt::TextShowMnemonic, text());
    if (hasFocus()) {
        QPen dotted(pal.color(QPalette::ButtonText), 1, Qt::DotLine);
        painter.setPen(dotted);
        painter.drawRect(rect().adjusted(4, 4, -5, -5));
    }
}
