// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "FrmKadanso.h"

#include "CommandButton.h"
#include "PendulumCycle.h"
#include "Shape.h"
#include "StatusBar.h"
#include "TickSound.h"
#include "Twips.h"
#include "WindowManners.h"

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QIcon>
#include <QPushButton>
#include <QScrollBar>

namespace {

constexpr int SpeedPanel = 1;
constexpr int StopwatchPanel = 2;

// A plain QWidget reads to a screen reader as an anonymous filler: the
// window should read as a window, the bob as a picture.
QAccessibleInterface *accessibleRole(const QString &className, QObject *object)
{
    if (className == QLatin1String("FrmKadanso") || className == QLatin1String("TitleFrame"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    if (className == QLatin1String("Shape"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Graphic);
    return nullptr;
}

QRect twipsRect(int left, int top, int width, int height)
{
    return {twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height)};
}

} // namespace

// Windows gives a fixed-size window a thin border only when asked: otherwise
// its frame offers resizing that the window then refuses.
FrmKadanso::FrmKadanso(TickPlayer &player, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint)
    , HScrolli(new QScrollBar(Qt::Horizontal, this))
    , StatusBar1(new StatusBar(this))
    , CmdStart(new CommandButton(StartCaption, this))
    , Shape1(new Shape(this))
    , m_player(player)
{
    static const bool roles = (QAccessible::installFactory(accessibleRole), true);
    Q_UNUSED(roles);
    setWindowTitle(QStringLiteral("КАДАНСО"));
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addFile(QStringLiteral(":/ICON/%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setFixedSize(twipsToPixels(6000), twipsToPixels(3330));
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, windowPalette.color(QPalette::Light));
    setPalette(windowPalette);
    setAutoFillBackground(true);

    HScrolli->setObjectName(QStringLiteral("HScrolli"));
    HScrolli->setGeometry(twipsRect(120, 2400, 1215, 255));
    HScrolli->setRange(PendulumCycle::MinSpeed, PendulumCycle::MaxSpeed);
    HScrolli->setSingleStep(1);
    HScrolli->setPageStep(1);
    HScrolli->setValue(1);
    HScrolli->setFocusPolicy(Qt::StrongFocus);
    HScrolli->setInvertedControls(false); // QScrollBar's default makes the Right key step left
    HScrolli->setAccessibleName(QStringLiteral("Скорость"));

    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(twipsRect(0, 2955, 6000, 375));
    StatusBar1->setPanelText(SpeedPanel, QStringLiteral("1"));

    CmdStart->setObjectName(QStringLiteral("CmdStart"));
    CmdStart->setGeometry(twipsRect(2640, 2280, 855, 375));
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPointSizeF(8.25);
    font.setBold(true);
    CmdStart->setFont(font);
    setButtonLook(StartCaption, StoppedColour);

    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(twipsRect(2400, 600, 1335, 1215));
    Shape1->setAccessibleName(QStringLiteral("Маятник"));

    setTabOrder(CmdStart, HScrolli);

    // A drag reports its value once, when the thumb is let go.
    connect(HScrolli, &QScrollBar::valueChanged, this, [this] {
        if (!HScrolli->isSliderDown())
            HScrolli_Change();
    });
    connect(HScrolli, &QScrollBar::sliderReleased, this, &FrmKadanso::HScrolli_Change);
    // The handler runs on by itself until its run ends; nothing awaits it.
    connect(CmdStart, &QPushButton::clicked, this, [this] { static_cast<void>(CmdStart_Click()); });
    connect(&Timer1, &Timer::timeout, this, &FrmKadanso::Timer1_Timer);
    connect(&Timer2, &Timer::timeout, this, &FrmKadanso::Timer2_Timer);

    Form_Initialize();
}

FrmKadanso::~FrmKadanso()
{
    // Let a run that is waiting end normally before the controls go.
    m_activeRun = 0;
    if (m_waitingRun)
        endWait();
    m_player.end(TickPlayer::Clock::now());
}

void FrmKadanso::Form_Initialize()
{
    Timer1.setInterval(1000);
    Timer1.setEnabled(false);
    ShowTime();
}

void FrmKadanso::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    CmdStart->setFocus(Qt::OtherFocusReason);
}

void FrmKadanso::mouseDoubleClickEvent(QMouseEvent *event)
{
    QWidget::mouseDoubleClickEvent(event);
    WindowManners::minimise(window());
}

void FrmKadanso::closeEvent(QCloseEvent *event)
{
    event->accept();
    emit closing();
}

void FrmKadanso::HScrolli_Change()
{
    StatusBar1->setPanelText(SpeedPanel, QString::number(HScrolli->value()));
}

void FrmKadanso::ShowTime()
{
    StatusBar1->setPanelText(StopwatchPanel, m_stopwatch.text());
}

void FrmKadanso::Timer1_Timer()
{
    m_stopwatch.advance();
    ShowTime();
}

void FrmKadanso::Timer2_Timer()
{
    Timer2.setInterval(0);
    endWait();
}

void FrmKadanso::endWait()
{
    Timer2.setEnabled(false);
    if (auto run = std::exchange(m_waitingRun, nullptr))
        run.resume();
}

Detached FrmKadanso::CmdStart_Click()
{
    if (Timer1.isEnabled()) {
        Timer1.setEnabled(false);
        m_activeRun = 0;
        m_player.end(TickPlayer::Clock::now());
        setButtonLook(StartCaption, StoppedColour);
        Shape1->setLeft(PendulumCycle::RestLeft);
    } else {
        m_stopwatch.reset();
        Timer1.setEnabled(true);
        m_activeRun = ++m_runCount;
        m_player.begin(m_activeRun);
        setButtonLook(StopCaption, RunningColour);
        Shape1->setLeft(PendulumCycle::RestLeft);
        ShowTime();
        co_await kadanso();
    }
    // A step wait is pending: the stop cancels it. Read from the wait
    // itself, which no timer state or caption can contradict.
    if (m_waitingRun) {
        endWait();
        Shape1->setLeft(PendulumCycle::RestLeft);
    }
}

Task FrmKadanso::kadanso()
{
    const quint64 run = m_activeRun;
    m_schedule.start(StepSchedule::Clock::now());
    while (CmdStart->text() == StopCaption) {
        for (std::size_t k = 0; k < PendulumCycle::Steps.size(); ++k) {
            Shape1->setLeft(PendulumCycle::Steps[k].left);
            const double seconds = HScrolli->value() / 3.0;
            // The next step's due time is fixed now, so its tick is handed to
            // the player a whole step ahead: nothing that holds up this thread
            // later can move it.
            if (PendulumCycle::Steps[(k + 1) % PendulumCycle::Steps.size()].tick)
                playTick(m_schedule.due() + std::chrono::milliseconds(PendulumCycle::stepMilliseconds(seconds)), run);
            co_await Wait(seconds);
            if (m_activeRun != run)
                co_return;
        }
    }
}

FrmKadanso::StepWait FrmKadanso::Wait(double seconds)
{
    const auto now = StepSchedule::Clock::now();
    m_schedule.advance(PendulumCycle::stepMilliseconds(seconds), now);
    Timer2.setEnabled(true);
    Timer2.setInterval(m_schedule.millisecondsUntilDue(now));
    if (Timer2.interval() <= 1) {
        Timer2.setEnabled(false);
        return {this, false};
    }
    return {this, true};
}

void FrmKadanso::playTick(TickPlayer::Clock::time_point due, quint64 run)
{
    TicBuf = TickSound::read();
    m_player.play(TicBuf, due, run);
}

void FrmKadanso::setButtonLook(const QString &caption, QColor colour)
{
    CmdStart->setText(caption);
    QPalette buttonPalette = CmdStart->palette();
    buttonPalette.setColor(QPalette::Button, colour);
    buttonPalette.setColor(QPalette::ButtonText, Qt::black);
    CmdStart->setPalette(buttonPalette);
}
