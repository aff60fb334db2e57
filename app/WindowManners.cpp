// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "WindowManners.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// The window's flags change on its native window alone: QWidget's own
// setWindowFlags() would hide and show it again. On X11 the flags become
// the Motif hints, which the window manager reads again at once.
void offerMinimise(QWidget *window, bool on)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (QWindow *native = window->windowHandle())
        native->setFlag(Qt::WindowMinimizeButtonHint, on);
}

} // namespace

WindowManners::WindowManners(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    window->installEventFilter(this);
}

void WindowManners::minimise(QWidget *window)
{
    offerMinimise(window, true);
    window->setWindowState((window->windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
}

bool WindowManners::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::WindowStateChange)
        return false;
    const Qt::WindowStates state = m_window->windowState();
    // Maximised or full screen, the window would be a larger blank with its
    // controls in a corner: put back, the window manager restores its size
    // and place. Once the window has answered the change: KWin on Wayland,
    // asked back before the window showed itself full screen, left it in
    // the full screen's corner now and then.
    if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
        QTimer::singleShot(0, this, [this] {
            m_window->setWindowState(m_window->windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
        });
    else if (!(state & Qt::WindowMinimized))
        offerMinimise(m_window, false);
    return false;
}
