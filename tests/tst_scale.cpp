// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "FakeTickPlayer.h"
#include "FrmKadanso.h"
#include "Shape.h"
#include "StatusBar.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <cmath>

// The window at the scale the desktop asks for (run once per factor, which
// QT_SCALE_FACTOR sets): the design scaled, with nothing clipped.
class TestScale : public QObject
{
    Q_OBJECT

    FakeTickPlayer m_player;
    // The form holds the player, so `m_player` must be declared first: members are built in
    // declaration order.
    FrmKadanso m_form{m_player};
    qreal m_scale = 1;
    // One grab of the whole window, taken in `initTestCase` and checked for its size in device
    // pixels.
    QImage m_picture;

    // The longest text each panel shows: a stopwatch of 100 hours and more.
    static QString longest(int panel)
    {
        // Panels are numbered from 1, as `noTextIsClipped` passes them; any number past 3 gets the
        // date-shaped text.
        switch (panel) {
        case 1: return QStringLiteral("7");
        case 2: return QStringLiteral("100:59:59");
        case 3: return QStringLiteral("23:59");
        default: return QStringLiteral("31.12.2026");
        }
    }

private slots:
    // Runs once before the other slots, so every slot shares this one shown window, its scale and
    // its grab.
    void initTestCase()
    {
        m_form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_form));
        m_scale = m_form.windowHandle()->devicePixelRatio();
        // An unset `QT_SCALE_FACTOR` reads as "1"; with 1.5 the window's ratio must be 1.5 too.
        QCOMPARE(m_scale, qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble());
        m_picture = m_form.grab().toImage();
    }

    void theDesignScaled()
    {
        QCOMPARE(m_form.size(), QSize(400, 222));
        // The grab is in device pixels: at 1.5, 400×222 becomes 600×333.
        QCOMPARE(m_picture.size(), QSize(qRound(400 * m_scale), qRound(222 * m_scale)));
        // The controls where they are designed, in the window's own units.
        QCOMPARE(m_form.findChild<QScrollBar *>()->geometry(), QRect(8, 160, 81, 17));
        // Geometry stays in logical units, the same at every scale.
        QCOMPARE(m_form.findChild<QPushButton *>()->geometry(), QRect(176, 152, 57, 25));
        const auto *bar = m_form.findChild<StatusBar *>();
        QCOMPARE(bar->geometry(), QRect(0, 197, 400, 25));
        const QList<QLabel *> panels = bar->findChildren<QLabel *>();
        QCOMPARE(panels.size(), 4);
        // Each label must start right of the previous one's right edge, in the order
        // `findChildren` gives.
        for (int i = 1; i < panels.size(); ++i)
            QVERIFY2(panels[i]->x() > panels[i - 1]->geometry().right(), "the panels in order, side by side");
        QVERIFY(panels.last()->geometry().right() < bar->width());
    }

    void noTextIsClipped()
    {
        const auto *button = m_form.findChild<QPushButton *>();
        const QFontMetrics buttonText(button->font());
        // Both captions are checked, since the button shows either one, with at least 4 pixels
        // spare.
        QVERIFY(buttonText.horizontalAdvance(FrmKadanso::StartCaption) < button->width() - 4);
        QVERIFY(buttonText.horizontalAdvance(FrmKadanso::StopCaption) < button->width() - 4);
        QVERIFY(buttonText.height() < button->height() - 4);
        const QList<QLabel *> panels = m_form.findChild<StatusBar *>()->findChildren<QLabel *>();
        for (int panel = 1; panel <= panels.size(); ++panel) {
            const QLabel *label = panels[panel - 1];
            // The room left for text excludes the label's indent on the left.
            const QRect room = label->contentsRect().marginsRemoved(QMargins(label->indent(), 0, 0, 0));
            const QFontMetrics text(label->font());
            QVERIFY2(text.horizontalAdvance(longest(panel)) <= room.width(), qPrintable(longest(panel)));
            QVERIFY2(text.height() <= room.height(), qPrintable(longest(panel)));
        }
    }

    void theBobIsASmoothDisc()
    {
        auto *bob = m_form.findChild<Shape *>();
        const QImage disc = bob->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The disc sits in the smaller side of its box, measured in device pixels.
        const qreal diameter = std::min(bob->width(), bob->height()) * m_scale;
        const int row = disc.height() / 2;
        // Across its middle: opaque white, the border's edge, the fill.
        int first = -1, blended = 0;
        // Scans only the left half of the middle row: the first non-white pixel is the disc's left
        // edge.
        for (int x = 0; x < disc.width() / 2; ++x) {
            const QColor c = disc.pixelColor(x, row);
            if (first < 0 && c != Qt::white)
                first = x;
            if (c != Qt::white && c != Shape::BorderColour && c != Shape::FillColour)
                ++blended;
        }
        QVERIFY(first >= 0);
        // Width minus twice the left margin is the disc's width across the middle: e.g. width 30
        // and first 2 give 26, which must be within 2 of the diameter.
        QVERIFY2(std::abs(disc.width() - 2 * first - diameter) <= 2, "the disc fills its box's height");
        QVERIFY2(blended > 0, "the edges are drawn smooth, not stepped");
        QCOMPARE(disc.pixelColor(disc.width() / 2, row), QColor(Shape::FillColour));
    }
};

// `QTEST_MAIN` creates a full application object, which these widget tests need.
QTEST_MAIN(TestScale)
#include "tst_scale.moc"
