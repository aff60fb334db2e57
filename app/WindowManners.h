// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>

class QWidget;

// The window keeps its designed size and place on every desktop, and its
// double-click minimises it wherever the desktop has a minimised state.
// Installed on the top-level window.
class WindowManners : public QObject
{
    Q_OBJECT

public:
    explicit WindowManners(QWidget *window);

    // Minimises the window, also where the window manager minimises only a
    // window that offers a minimise function (GNOME's on X11): the function
    // is offered just while the window is minimised, so no minimise button
    // shows while it is on screen.
    static void minimise(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
};
