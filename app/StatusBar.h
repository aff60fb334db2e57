// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QStatusBar>
#include <QTimer>
#include <array>

class QLabel;

// A bar of four sunken panels, numbered from 1: two that the program writes,
// and the time of day and the date, which the bar keeps current itself.
// Qt's own status bar, so that screen readers find it as one.
class StatusBar : public QStatusBar
{
    Q_OBJECT

public:
    static constexpr int PanelWidth = 96;
    // Four panels and their gaps fit the window's width, the last one's edge
    // included (Qt's own gap leaves it a pixel short).
    static constexpr int PanelGap = 4;
    static constexpr int TimePanel = 3;
    static constexpr int DatePanel = 4;

    explicit StatusBar(QWidget *parent = nullptr);

    QString panelText(int panel) const;
    void setPanelText(int panel, const QString &text);

    static QString timeText(const QDateTime &now);
    static QString dateText(const QDateTime &now);

protected:
    bool event(QEvent *event) override;

private:
    void showClock();
    void spacePanels();

    std::array<QLabel *, 4> m_panels{};
    QTimer m_minute;
};
