// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "StatusBar.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QEvent>
#include <QLabel>

namespace {

// What a screen reader says each panel shows.
const std::array<QString, 4> PanelPurposes{
    QStringLiteral("Скорость"), QStringLiteral("Секундомер"), QStringLiteral("Время"), QStringLiteral("Дата")};

} // namespace

StatusBar::StatusBar(QWidget *parent)
    : QStatusBar(parent)
{
    setSizeGripEnabled(false); // the window has a fixed size
    setAccessibleName(QStringLiteral("Строка состояния"));
    for (auto &panel : m_panels) {
        panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setFixedWidth(PanelWidth);
        panel->setIndent(4);
        addWidget(panel);
    }
    spacePanels();

    m_minute.setSingleShot(true);
    m_minute.setTimerType(Qt::PreciseTimer);
    connect(&m_minute, &QTimer::timeout, this, &StatusBar::showClock);
    showClock();
}

bool StatusBar::event(QEvent *event)
{
    const bool handled = QStatusBar::event(event);
    // Qt lays the bar out afresh when its height changes, with its own gap.
    if (event->type() == QEvent::LayoutRequest)
        spacePanels();
    return handled;
}

void StatusBar::spacePanels()
{
    // The panels' row is the one layout inside the bar's. Set only where it
    // differs: setting it asks for another layout, which would come back here.
    for (int i = 0; layout() && i < layout()->count(); ++i)
        if (auto *row = qobject_cast<QBoxLayout *>(layout()->itemAt(i)->layout()); row && row->spacing() != PanelGap)
            row->setSpacing(PanelGap);
}

QString StatusBar::panelText(int panel) const
{
    return m_panels.at(panel - 1)->text();
}

void StatusBar::setPanelText(int panel, const QString &text)
{
    QLabel *label = m_panels.at(panel - 1);
    label->setText(text);
    label->setAccessibleName(PanelPurposes.at(panel - 1) + QStringLiteral(": ") + text);
}

QString StatusBar::timeText(const QDateTime &now)
{
    return now.toString(QStringLiteral("HH:mm"));
}

QString StatusBar::dateText(const QDateTime &now)
{
    return now.toString(QStringLiteral("dd.MM.yyyy"));
}

void StatusBar::showClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    setPanelText(TimePanel, timeText(now));
    setPanelText(DatePanel, dateText(now));
    // Wake just past the next minute, re-aimed each time at the wall clock.
    const QTime t = now.time();
    const int msIntoMinute = t.second() * 1000 + t.msec();
    m_minute.start(60'000 - msIntoMinute + 5);
}
