// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Saves a rectangle of the X screen as PNG, as the user sees it, window
// manager's frame included.
//   grab X Y WIDTH HEIGHT OUT.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: grab X Y WIDTH HEIGHT OUT.png\n");
        return 2;
    }
    const QPixmap shot = app.primaryScreen()->grabWindow(0, std::atoi(argv[1]), std::atoi(argv[2]),
                                                         std::atoi(argv[3]), std::atoi(argv[4]));
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[5]), "PNG")) {
        std::fprintf(stderr, "grab: cannot save %s\n", argv[5]);
        return 1;
    }
    return 0;
}
