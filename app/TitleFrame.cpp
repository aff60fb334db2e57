// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "TitleFrame.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <cstring>

#ifdef KADANSO_WAYLAND_CLIENT
#include <wayland-client.h>
#endif

namespace {

#ifdef KADANSO_WAYLAND_CLIENT
// Whether the compositor offers server-side decorations, which Qt then uses.
// Asked on a connection of our own, before the window exists.
bool compositorDecorates()
{
    // A null name connects to the compositor that the environment names.
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return true; // Qt will not reach it either; nothing to draw
    bool found = false;
    // Static because libwayland keeps the listener's address; the second callback, for a global
    // that goes away, has nothing to do in this one query.
    static const wl_registry_listener listener = {
        [](void *data, wl_registry *, uint32_t, const char *interface, uint32_t) {
            // data is &found, handed over with the listener below.
            if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
                *static_cast<bool *>(data) = true;
        },
        [](void *, wl_registry *, uint32_t) {},
    };
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &found);
    // The round trip waits until the compositor has handled the registry request and sent its
    // globals, so found is final before everything is torn down.
    wl_display_roundtrip(display);
    // The registry goes before the connection that carries it.
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found;
}
#endif

} // namespace

bool TitleFrame::needed()
{
#ifdef KADANSO_WAYLAND_CLIENT
    return QGuiApplication::platformName() == QLatin1String("wayland") && !compositorDecorates();
#else
    return false;
#endif
}

// Top-level and frameless, so the compositor draws nothing around it and the bar built here is the
// only title bar.
TitleFrame::TitleFrame(QWidget *window)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    , m_window(window)
{
    // Title and icon are copied from the window as they stand when the frame is built.
    setWindowTitle(window->windowTitle());
    setWindowIcon(window->windowIcon());
    setAutoFillBackground(true);
    QPalette barPalette = palette();
    // A shade darker than the window, so the bar reads apart from the controls below it.
    barPalette.setColor(QPalette::Window, barPalette.color(QPalette::Window).darker(110));
    setPalette(barPalette);

    auto *icon = new QLabel;
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
    icon->setPixmap(window->windowIcon().pixmap(iconSize, iconSize));
    auto *title = new QLabel(window->windowTitle());
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    auto *close = new QToolButton;
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setAutoRaise(true);
    // Out of the Tab order, so Tab moves only among the window's own controls.
    close->setFocusPolicy(Qt::NoFocus);
    close->setAccessibleName(QStringLiteral("Закрыть"));
    // QWidget::close arrives at closeEvent below, which asks the window.
    connect(close, &QToolButton::clicked, this, &QWidget::close);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(6, 2, 2, 2);
    bar->addWidget(icon);
    bar->addWidget(title, 1);
    bar->addWidget(close);
    // No margins or spacing, so the window sits directly under the bar and its y() is the bar's
    // height, which mousePressEvent relies on.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(bar);
    // Qt::Widget takes away the window flag, so the window is embedded below the bar rather than
    // shown as a window of its own.
    window->setParent(this, Qt::Widget);
    column->addWidget(window);
    // Fixed at the window's size plus the bar: a window of 400 by 222 pixels with a bar 24 high
    // gives a frame of 400 by 246.
    setFixedSize(window->width(), window->height() + bar->sizeHint().height());
}

// This runs before QWidget's destructor deletes the children, so unparenting here keeps that
// destructor from deleting a window it does not own.
TitleFrame::~TitleFrame()
{
    // The window is not ours to delete.
    m_window->setParent(nullptr);
}

void TitleFrame::mousePressEvent(QMouseEvent *event)
{
    // Presses the window lets through come here too: only the bar drags.
    if (event->button() == Qt::LeftButton && event->position().y() < m_window->y() && windowHandle())
        windowHandle()->startSystemMove();
}

// Overriding replaces QWidget's default, which hands a double-click on to mousePressEvent and
// would start a second move.
void TitleFrame::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

// The window's close() returns whether it closed, and that answer decides whether the frame
// closes.
void TitleFrame::closeEvent(QCloseEvent *event)
{
    // The window decides what closing means.
    event->setAccepted(m_window->close());
}
