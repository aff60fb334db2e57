// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "CommandButton.h"

#include <QAccessible>
#include <QPainter>
#include <qdrawutil.h>

CommandButton::CommandButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
    , m_presentedCaption(text)
{
#ifdef Q_OS_LINUX
    // Queued: the click's own handlers set the new caption first.
    connect(this, &QAbstractButton::clicked, this, &CommandButton::presentCaption, Qt::QueuedConnection);
#endif
}

// Qt 6.4's AT-SPI bridge sends a name change with the object where the new
// name belongs, which Orca 43 cannot speak, and Orca reads a focused object
// only when the focus moves to another. So the focused button, its caption
// changed, is made a new accessible object that takes the focus: Orca
// reads it as it reads any button it comes to.
void CommandButton::presentCaption()
{
    if (!QAccessible::isActive() || !hasFocus() || text() == m_presentedCaption)
        return;
    m_presentedCaption = text();
    QAccessibleEvent gone(this, QAccessible::ObjectDestroyed);
    QAccessible::updateAccessibility(&gone);
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(gone.accessibleInterface()));
    QAccessibleEvent created(this, QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&created);
    QAccessibleEvent focus(this, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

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
