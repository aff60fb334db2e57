// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QWidget>

// The window's own title bar, for a Wayland desktop that draws none (GNOME's):
// Qt's stand-in would offer minimise and maximise, which the window has not.
// It shows the icon, the title and a close box; dragging it moves the window,
// and a double-click on it does nothing. The frame holds the bar above the
// window, which becomes its child, and takes the window's title and icon.
class TitleFrame : public QWidget
{
    Q_OBJECT

public:
    explicit TitleFrame(QWidget *window);
    ~TitleFrame() override;

    // Whether the desktop leaves the title bar to the program: Wayland without
    // server-side decorations.
    static bool needed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *m_window;
};
