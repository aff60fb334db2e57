// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Stopwatch.h"
#include "StepSchedule.h"
#include "Task.h"
#include "TickPlayer.h"
#include "Timer.h"

#include <QWidget>
#include <coroutine>

class QPushButton;
class QScrollBar;
class Shape;
class StatusBar;

// The program's only window: the bob, the speed, the start/stop button and the
// status bar, and the run that swings the bob.
class FrmKadanso : public QWidget
{
    Q_OBJECT

public:
    static constexpr QColor StoppedColour{192, 192, 0};
    static constexpr QColor RunningColour{255, 192, 128};
    static inline const QString StartCaption = QStringLiteral("ПУСК");
    static inline const QString StopCaption = QStringLiteral("СТОП");

    explicit FrmKadanso(TickPlayer &player, QWidget *parent = nullptr);
    ~FrmKadanso() override;

signals:
    // The window is closing; the program should end at once.
    void closing();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Awaited between two steps; resumed when Timer2 fires or the wait is cancelled.
    struct StepWait
    {
        FrmKadanso *window;
        bool pending;
        bool await_ready() const noexcept { return !pending; }
        void await_suspend(std::coroutine_handle<> run) noexcept { window->m_waitingRun = run; }
        void await_resume() const noexcept {}
    };

    void Form_Initialize();
    void HScrolli_Change();
    void Timer1_Timer();
    void Timer2_Timer();
    Detached CmdStart_Click();

    void ShowTime();
    Task kadanso();
    StepWait Wait(double seconds);
    void endWait();
    void playTick(TickPlayer::Clock::time_point due, quint64 run);
    void setButtonLook(const QString &caption, QColor colour);

    QScrollBar *HScrolli;
    StatusBar *StatusBar1;
    QPushButton *CmdStart;
    Shape *Shape1;
    Timer Timer1;
    Timer Timer2;

    Stopwatch m_stopwatch;
    QByteArray TicBuf;
    TickPlayer &m_player;

    StepSchedule m_schedule;
    quint64 m_runCount = 0;
    quint64 m_activeRun = 0; // 0 while no run is on
    std::coroutine_handle<> m_waitingRun;
};
