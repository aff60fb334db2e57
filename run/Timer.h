// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QTimer>

// A timer with an enabled flag and an interval, both readable. It fires every
// interval while enabled and the interval is above 0; an interval of 0 keeps it
// silent. Enabling it, or giving it a new interval while enabled, starts a
// fresh countdown. QTimer alone cannot do this: it fires continuously at 0.
class Timer : public QObject
{
    Q_OBJECT

public:
    explicit Timer(QObject *parent = nullptr);

    bool isEnabled() const { return m_enabled; }
    int interval() const { return m_interval; }

    void setEnabled(bool enabled);
    void setInterval(int milliseconds);

signals:
    void timeout();

private:
    void rearm();

    QTimer m_timer;
    bool m_enabled = true;
    int m_interval = 0;
};
