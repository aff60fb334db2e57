// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Shape.h"

#include "Twips.h"

#include <QPainter>

// Keeps the bob out of the Tab order as well, so focus moves only between the button and the speed
// bar.
Shape::Shape(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

int Shape::left() const
{
    // Pixels convert back at 15 twips each: setLeft(2410) moves the bob to 160 pixels, since 2410
    // / 15 truncates, and left() then reads 2400.
    return pixelsToTwips(x());
}

void Shape::setLeft(int twips)
{
    // Only the horizontal place changes; the vertical place set with the geometry stays.
    move(twipsToPixels(twips), y());
}

void Shape::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // A box of 1335 by 1215 twips is 89 by 81 pixels: the disc is 81 across, shifted (89 - 81) / 2
    // = 4 pixels right and not down.
    const int diameter = qMin(width(), height());
    const QRectF disc((width() - diameter) / 2.0, (height() - diameter) / 2.0, diameter, diameter);
    painter.setBrush(BorderColour);
    painter.drawEllipse(disc);
    // The fill disc, shrunk by BorderWidth on each side, covers the border disc's middle and
    // leaves a 6-pixel ring showing.
    painter.setBrush(FillColour);
    painter.drawEllipse(disc.adjusted(BorderWidth, BorderWidth, -BorderWidth, -BorderWidth));
}
