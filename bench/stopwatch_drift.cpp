// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Runs the window offscreen with a silent player for a while and compares
// the stopwatch panel with the time that really passed.
//   stopwatch_drift SECONDS   prints "SECONDS MS" where MS is when the panel
//   turned to SECONDS, in milliseconds after the start
#include "FrmKadanso.h"
#include "StatusBar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {

class SilentPlayer : public TickPlayer
{
public:
    void begin(quint64) override {}
    void end(Clock::time_point) override {}
    void play(const QByteArray &, Clock::time_point, quint64) override {}
};

int seconds(const QString &text)
{
    const QStringList parts = text.split(u':');
    return parts.size() == 3 ? parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toInt() : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int duration = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 60;
    SilentPlayer player;
    FrmKadanso window(player);
    window.show();
    auto *button = window.findChild<QPushButton *>(QStringLiteral("CmdStart"));
    auto *bar = window.findChild<StatusBar *>(QStringLiteral("StatusBar1"));
    QElapsedTimer elapsed;
    QTimer::singleShot(100, &window, [&] {
        elapsed.start();
        button->click();
    });
    // Near the end, watch the panel closely and note when it turns.
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, &window, [&] {
        if (seconds(bar->panelText(2)) >= duration) {
            std::printf("%d %.1f\n", seconds(bar->panelText(2)), elapsed.nsecsElapsed() / 1e6);
            app.quit();
        }
    });
    QTimer::singleShot(100 + qMax(0, duration * 1000 - 300), &window, [&] { watch.start(2); });
    return app.exec();
}
