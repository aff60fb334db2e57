// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "FrmKadanso.h"
#include "PulseTickPlayer.h"

#include <QApplication>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    PulseTickPlayer player;
    FrmKadanso window(player);
    // Closing ends the program at once, also in the middle of a step.
    QObject::connect(&window, &FrmKadanso::closing, [] { std::_Exit(EXIT_SUCCESS); });
    window.show();
    return app.exec();
}
