// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Timer.h"

Timer::Timer(QObject *parent)
    : QObject(parent)
{
    // Coarse timers may fire 5 % off; the beat and the stopwatch need better.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Timer::timeout);
}

void Timer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    rearm();
}

void Timer::setInterval(int milliseconds)
{
    m_interval = qMax(0, milliseconds);
    rearm();
}

void Timer::rearm()
{
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}
