// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "FakeTickPlayer.h"
#include "FrmKadanso.h"
#include "TitleFrame.h"
#include "WindowManners.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <memory>

// The window with the desktop: alone, or held by its own title bar where the
// desktop draws none.
class TestDesktop : public QObject
{
    Q_OBJECT

    struct Desktop
    {
        // `player` is declared before `form`, whose constructor takes it, so it is made first.
        FakeTickPlayer player;
        FrmKadanso form{player};
        std::unique_ptr<TitleFrame> frame;
        // The form itself, unless a title frame is made to hold it.
        QWidget *topLevel = &form;

        // With its own title bar the form is put in a `TitleFrame` that becomes the top-level
        // window. `WindowManners` is made with `new` on whichever widget is on top, and no pointer
        // to it is kept here.
        explicit Desktop(bool ownTitleBar)
        {
            if (ownTitleBar) {
                frame = std::make_unique<TitleFrame>(&form);
                topLevel = frame.get();
            }
            new WindowManners(topLevel);
            topLevel->show();
        }
    };

private slots:
    // Both kinds of title bar, each asked to maximise, go full screen, or both: six rows.
    void maximiseAndFullScreenAreRefused_data()
    {
        QTest::addColumn<bool>("ownTitleBar");
        QTest::addColumn<Qt::WindowStates>("asked");
        for (bool own : {false, true}) {
            const char *frame = own ? "own title bar" : "desktop's title bar";
            QTest::addRow("%s, maximised", frame) << own << Qt::WindowStates(Qt::WindowMaximized);
            QTest::addRow("%s, full screen", frame) << own << Qt::WindowStates(Qt::WindowFullScreen);
            QTest::addRow("%s, both", frame) << own << (Qt::WindowMaximized | Qt::WindowFullScreen);
        }
    }

    void maximiseAndFullScreenAreRefused()
    {
        QFETCH(bool, ownTitleBar);
        QFETCH(Qt::WindowStates, asked);
        Desktop d(ownTitleBar);
        // Waits until the window is shown, so the geometry read next is the one on screen.
        QVERIFY(QTest::qWaitForWindowExposed(d.topLevel));
        const QRect designed = d.topLevel->geometry();
        d.topLevel->setWindowState(asked);
        // Only the maximised and full-screen flags are compared, since other states such as active
        // may be set. `QTRY_COMPARE` retries until both are cleared and the geometry is back.
        QTRY_COMPARE(d.topLevel->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen), Qt::WindowStates());
        QTRY_COMPARE(d.topLevel->geometry(), designed);
        // The form keeps its designed 400 × 222 through it all.
        QCOMPARE(d.form.size(), QSize(400, 222));
    }

    void minimisedAndRestored()
    {
        Desktop d(false);
        // Minimised through the static `WindowManners::minimise`, then restored by clearing the
        // state by hand.
        WindowManners::minimise(&d.form);
        QTRY_VERIFY(d.form.windowState() & Qt::WindowMinimized);
        d.form.setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(d.form.windowState() & Qt::WindowMinimized, Qt::WindowStates());
    }

    void ownTitleBarHoldsTheWindow()
    {
        Desktop d(true);
        QVERIFY(QTest::qWaitForWindowExposed(d.topLevel));
        QCOMPARE(d.form.window(), d.frame.get());
        QCOMPARE(d.frame->windowTitle(), QStringLiteral("КАДАНСО"));
        QVERIFY(!d.frame->windowIcon().isNull());
        // The bar sits above the window, which keeps its designed size.
        QCOMPARE(d.form.size(), QSize(400, 222));
        // The form's y is the bar's height, so the frame is 222 plus that tall.
        QVERIFY(d.form.y() > 0);
        QCOMPARE(d.frame->size(), QSize(400, 222 + d.form.y()));
        const QList<QLabel *> labels = d.frame->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
        // The title shows as a label among the frame's own children.
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](const QLabel *label) { return label->text() == QStringLiteral("КАДАНСО"); }));
        // A close box and no other button: no minimise, no maximise.
        QCOMPARE(d.frame->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly).size(), 1);
    }

    // A double-click on the bar leaves the window as it is; one in the window below it minimises
    // it.
    void ownTitleBarsDoubleClick_data()
    {
        QTest::addColumn<bool>("onTheBar");
        QTest::addColumn<Qt::WindowStates>("then");
        QTest::newRow("on the bar: nothing") << true << Qt::WindowStates();
        QTest::newRow("in the window: minimised") << false << Qt::WindowStates(Qt::WindowMinimized);
    }

    void ownTitleBarsDoubleClick()
    {
        QFETCH(bool, onTheBar);
        QFETCH(Qt::WindowStates, then);
        Desktop d(true);
        QVERIFY(QTest::qWaitForWindowExposed(d.topLevel));
        // On the bar, the point is x 200 at half the bar's height; in the window, 30 pixels right
        // of and below the form's top-left corner.
        const QPoint at = onTheBar ? QPoint(200, d.form.y() / 2) : d.form.geometry().topLeft() + QPoint(30, 30);
        // The click goes to the widget under the point, or to the frame if none is there;
        // `mapFrom` turns the point from frame coordinates into the target's.
        QWidget *target = d.frame->childAt(at) ? d.frame->childAt(at) : d.frame.get();
        QTest::mouseDClick(target, Qt::LeftButton, {}, target->mapFrom(d.frame.get(), at));
        // The active flag is masked out, since it depends on focus and not on the click.
        QTRY_COMPARE(d.frame->windowState() & ~Qt::WindowActive, then);
    }

    void ownTitleBarsCloseBoxClosesTheWindow()
    {
        Desktop d(true);
        QSignalSpy closing(&d.form, &FrmKadanso::closing);
        // The only tool button directly on the frame is the close box.
        auto *close = d.frame->findChild<QToolButton *>();
        QVERIFY(close);
        close->click();
        // Clicking the close box emits `closing` once, at once.
        QCOMPARE(closing.size(), 1);
    }
};

// A full application object is made, since the tests show windows.
QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
