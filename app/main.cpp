// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "FrmKadanso.h"
#include "TickPlayerThread.h"
#include "TitleFrame.h"
#include "WindowManners.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

#ifdef _WIN32
#include "WasapiOutput.h"
using Output = WasapiOutput;
#else
#include "PulseOutput.h"
using Output = PulseOutput;

#include <clocale>
#include <cstring>
#include <langinfo.h>

namespace {

// X's legacy window title (WM_NAME, read by older window managers, taskbars
// and xdotool) is written in the encoding of LC_CTYPE, which cannot hold a
// Cyrillic title unless it is UTF-8. With no locale, or one that is not
// installed, the character type alone becomes UTF-8; nothing else changes.
void useUtf8CharacterType()
{
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

} // namespace
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv); // sets the locale from the environment
#ifndef _WIN32
    useUtf8CharacterType();
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kadanso.Kadanso"));
#endif
    TickPlayerThread player([] { return std::make_unique<Output>(); });
    FrmKadanso window(player);
    // Closing ends the program at once, also in the middle of a step.
    QObject::connect(&window, &FrmKadanso::closing, [] { std::_Exit(EXIT_SUCCESS); });
    // Where the desktop draws no title bar, the window has its own.
    std::unique_ptr<TitleFrame> frame;
    if (TitleFrame::needed())
        frame = std::make_unique<TitleFrame>(&window);
    QWidget *topLevel = frame ? static_cast<QWidget *>(frame.get()) : &window;
    new WindowManners(topLevel);
    topLevel->show();
    return app.exec();
}
