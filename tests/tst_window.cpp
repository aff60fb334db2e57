// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "FakeTickPlayer.h"
#include "FrmKadanso.h"
#include "Shape.h"
#include "StatusBar.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>

// Counts the layout requests delivered to any widget.
class LayoutRequests : public QObject
{
public:
    // Counts layout requests reaching widgets since it was last set to zero.
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest && watched->isWidgetType())
            ++count;
        // Returning false lets every event go on to its target.
        return false;
    }
};

class TestWindow : public QObject
{
    Q_OBJECT

    struct Window
    {
        // The player is declared first because members are built in order and the form is built
        // from it. The form is also destroyed before the player.
        FakeTickPlayer player;
        FrmKadanso form{player};
        // findChild looks controls up by object name. A missing one gives null, which later
        // dereferences would crash on.
        QPushButton *button = form.findChild<QPushButton *>(QStringLiteral("CmdStart"));
        QScrollBar *speed = form.findChild<QScrollBar *>(QStringLiteral("HScrolli"));
        StatusBar *bar = form.findChild<StatusBar *>(QStringLiteral("StatusBar1"));
        Shape *bob = form.findChild<Shape *>(QStringLiteral("Shape1"));

        Window()
        {
            // Showing and activating the form here means geometry, focus and painting checks see a
            // live window.
            form.show();
            form.activateWindow();
        }
    };

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); // panels must not depend on it
    }

    void looksAsDesignedAtStartUp()
    {
        Window w;
        // Activation arrives from the window system, so the focus check further down retries until
        // it holds.
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        QCOMPARE(w.form.windowTitle(), QStringLiteral("КАДАНСО"));
        QCOMPARE(w.bar->panelText(1), QStringLiteral("1"));
        QCOMPARE(w.bar->panelText(2), QStringLiteral("00:00:00"));
        QCOMPARE(w.speed->value(), 1);
        QCOMPARE(w.button->text(), QStringLiteral("ПУСК"));
        QCOMPARE(w.button->palette().color(QPalette::Button), QColor(192, 192, 0));
        QVERIFY(w.button->font().bold());
        // left() reports 2400 while geometry() places the bob at x 160, so the two use different
        // units.
        QCOMPARE(w.bob->left(), 2400);
        QTRY_VERIFY(w.button->hasFocus());
        QVERIFY(!w.form.windowIcon().isNull());
        // The window background uses the palette's Light colour.
        QCOMPARE(w.form.palette().color(QPalette::Window), w.form.palette().color(QPalette::Light));
    }

    // Hours and minutes are zero-padded and seconds are dropped, and the date reads
    // day.month.year. For example, 09:05:01 on 5 March 2026 gives 09:05 and 05.03.2026.
    void clockTexts_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("date");
        QTest::newRow("as designed") << QDateTime(QDate(2009, 8, 15), QTime(14, 11, 59)) << "14:11" << "15.08.2009";
        QTest::newRow("midnight, new year") << QDateTime(QDate(2027, 1, 1), QTime(0, 0)) << "00:00" << "01.01.2027";
        QTest::newRow("one digit each") << QDateTime(QDate(2026, 3, 5), QTime(9, 5, 1)) << "09:05" << "05.03.2026";
        QTest::newRow("last minute of the year") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)) << "23:59" << "31.12.1999";
    }

    void clockTexts()
    {
        QFETCH(QDateTime, at);
        QFETCH(QString, time);
        QFETCH(QString, date);
        QCOMPARE(StatusBar::timeText(at), time);
        QCOMPARE(StatusBar::dateText(at), date);
    }

    void clockPanelsShowTheTimeAndDateNow()
    {
        // Readings before and after building the window let a minute or day rollover in between
        // still pass.
        const QDateTime before = QDateTime::currentDateTime();
        Window w;
        const QString time = w.bar->panelText(3);
        const QString date = w.bar->panelText(4);
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY2(time == StatusBar::timeText(before) || time == StatusBar::timeText(after), qPrintable(time));
        QVERIFY2(date == StatusBar::dateText(before) || date == StatusBar::dateText(after), qPrintable(date));
    }

    void controlsSitInTheirPixelBoxes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("box");
        // Boxes are in pixels. The status bar spans the full 400 px width from y 197, and its 25
        // px height reaches the window's 222 px bottom.
        QTest::newRow("scroll bar") << "HScrolli" << QRect(8, 160, 81, 17);
        QTest::newRow("button") << "CmdStart" << QRect(176, 152, 57, 25);
        QTest::newRow("bob") << "Shape1" << QRect(160, 40, 89, 81);
        QTest::newRow("status bar") << "StatusBar1" << QRect(0, 197, 400, 25);
    }

    void controlsSitInTheirPixelBoxes()
    {
        QFETCH(QString, name);
        QFETCH(QRect, box);
        Window w;
        QCOMPARE(w.form.findChild<QWidget *>(name)->geometry(), box);
    }

    void windowHasAFixedSizeAndOnlyACloseButton()
    {
        Window w;
        QCOMPARE(w.form.size(), QSize(400, 222));
        // Equal minimum and maximum sizes make the resize to 600 × 400 leave the window at 400 ×
        // 222.
        QCOMPARE(w.form.minimumSize(), w.form.maximumSize());
        const Qt::WindowFlags flags = w.form.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        w.form.resize(600, 400);
        QCOMPARE(w.form.size(), QSize(400, 222));
    }

    void bobIsARoundDiscWithARingInsideItsEdge()
    {
        Window w;
        QImage image(w.bob->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        w.bob->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // The bob's box is 89 × 81 with its centre at (44, 40). The row at y 3 lies inside the 6
        // px ring, y 8 lies past it in the fill, and the two corners must stay transparent.
        const QPoint centre(44, 40);
        QCOMPARE(image.pixelColor(centre), Shape::FillColour);
        QCOMPARE(image.pixelColor(centre.x(), 40 - 40 + 3), Shape::BorderColour); // within the 6 px ring at the top
        QCOMPARE(image.pixelColor(centre.x() - 40 + 3, 40), Shape::BorderColour);
        QCOMPARE(image.pixelColor(centre.x(), 40 - 40 + 8), Shape::FillColour);
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0); // the box's corners show the window, no white square
        QCOMPARE(image.pixelColor(88, 80).alpha(), 0);
    }

    // Whatever style the desktop sets, the button shows its colour, stopped
    // and running.
    void buttonIsDrawnInItsColour()
    {
        // The style is switched to Windows for this check, and Fusion is set afterwards rather
        // than whichever style was active before.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
        Window w;
        // The first pass checks the stopped colour. Space then starts the button for the running
        // pass, and the final Space stops it again.
        for (const QColor expected : {FrmKadanso::StoppedColour, FrmKadanso::RunningColour}) {
            if (expected == FrmKadanso::RunningColour)
                QTest::keyClick(w.button, Qt::Key_Space);
            const QImage image = w.button->grab().toImage();
            // The pixel is sampled 6 px in from the left at mid-height, and a tolerance of 8 per
            // channel allows for style shading.
            const QColor shown = image.pixelColor(6, image.height() / 2);
            QVERIFY2(std::abs(shown.red() - expected.red()) <= 8 && std::abs(shown.green() - expected.green()) <= 8
                         && std::abs(shown.blue() - expected.blue()) <= 8,
                     qPrintable(shown.name() + QStringLiteral(" for ") + expected.name()));
        }
        QTest::keyClick(w.button, Qt::Key_Space);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }

    void scrollBarChangesTheSpeedPanel()
    {
        Window w;
        w.speed->setFocus();
        QTest::keyClick(w.speed, Qt::Key_Right);
        QCOMPARE(w.bar->panelText(1), QStringLiteral("2"));
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(w.speed, Qt::Key_Right);
        // Twelve steps from 1 would pass 7, but the value stops there as the top of the range.
        // Home returns it to 1.
        QCOMPARE(w.speed->value(), 7);
        QCOMPARE(w.bar->panelText(1), QStringLiteral("7"));
        QTest::keyClick(w.speed, Qt::Key_Home);
        QCOMPARE(w.bar->panelText(1), QStringLiteral("1"));
        // A click on the right arrow moves by one.
        QTest::mouseClick(w.speed, Qt::LeftButton, {}, QPoint(w.speed->width() - 3, w.speed->height() / 2));
        QCOMPARE(w.bar->panelText(1), QStringLiteral("2"));
    }

    void dragReportsOnlyTheFinalValue()
    {
        Window w;
        QStringList shown;
        connect(w.speed, &QScrollBar::valueChanged, w.bar, [&] { shown << w.bar->panelText(1); });
        // valueChanged fires for each of the five positions while the slider is held, yet the
        // panel still reads 1 each time. The panel shows only the value at release.
        w.speed->setSliderDown(true);
        for (int v = 2; v <= 6; ++v)
            w.speed->setSliderPosition(v);
        QCOMPARE(w.bar->panelText(1), QStringLiteral("1"));
        w.speed->setSliderDown(false);
        QCOMPARE(w.bar->panelText(1), QStringLiteral("6"));
        QCOMPARE(shown, QStringList(5, QStringLiteral("1"))); // nothing shown on the way
    }

    void tabOrderRunsButtonThenScrollBar()
    {
        Window w;
        QTRY_VERIFY(w.button->hasFocus());
        // Tab goes from the button to the scroll bar and then back, so these are the only two
        // stops.
        QTest::keyClick(&w.form, Qt::Key_Tab);
        QVERIFY(w.speed->hasFocus());
        QTest::keyClick(&w.form, Qt::Key_Tab);
        QVERIFY(w.button->hasFocus());
    }

    void doubleClickMinimises_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("window") << "window";
        QTest::newRow("bob") << "bob";
    }

    void doubleClickMinimises()
    {
        QFETCH(QString, where);
        Window w;
        // The point is either the bob's centre or a bare spot at (30, 30). childAt must find no
        // child at either point, so the double-click goes to the form itself.
        const QPoint at = where == u"bob" ? w.bob->geometry().center() : QPoint(30, 30);
        QWidget *target = w.form.childAt(at) ? w.form.childAt(at) : &w.form;
        QCOMPARE(target, &w.form); // the bob lets the click through
        QTest::mouseDClick(target, Qt::LeftButton, {}, at);
        // Minimising is applied by the window system, so the check retries.
        QTRY_VERIFY(w.form.windowState() & Qt::WindowMinimized);
    }

    // An idle window, once laid out, asks for no more layout: none that
    // comes round again and again, each with a repaint (that burnt most of
    // a core while the window sat still).
    void anIdleWindowSettles()
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        LayoutRequests requests;
        qApp->installEventFilter(&requests);
        // Each round delivers what was posted before it: a layout that asks
        // for another shows in every round.
        for (int round = 0; round < 20; ++round)
            QCoreApplication::sendPostedEvents();
        // The first 20 rounds absorb the layout work from showing the window, and only the second
        // 20 are counted. Any request there means layout keeps asking for itself.
        requests.count = 0;
        for (int round = 0; round < 20; ++round)
            QCoreApplication::sendPostedEvents();
        QCOMPARE(requests.count, 0);
    }

    void closingAsksTheProgramToEnd()
    {
        Window w;
        QSignalSpy closing(&w.form, &FrmKadanso::closing);
        w.form.close();
        // Closing the form must emit closing exactly once.
        QCOMPARE(closing.size(), 1);
    }

    void controlsHaveRussianAccessibleNames()
    {
        Window w;
        QCOMPARE(w.speed->accessibleName(), QStringLiteral("Скорость"));
        QCOMPARE(QAccessible::queryAccessibleInterface(w.button)->text(QAccessible::Name), QStringLiteral("ПУСК"));
        // The four label panels are expected in order: speed, stopwatch, time and date. Their
        // accessible names carry a Russian label before the shown text.
        const QList<QLabel *> panels = w.bar->findChildren<QLabel *>();
        QCOMPARE(panels.size(), 4);
        QCOMPARE(panels.at(0)->accessibleName(), QStringLiteral("Скорость: 1"));
        QCOMPARE(panels.at(1)->accessibleName(), QStringLiteral("Секундомер: 00:00:00"));
        QVERIFY(panels.at(2)->accessibleName().startsWith(QStringLiteral("Время: ")));
        QVERIFY(panels.at(3)->accessibleName().startsWith(QStringLiteral("Дата: ")));
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
