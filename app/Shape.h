// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QColor>
#include <QWidget>

// The bob: a filled disc centred in its box, with a border drawn inside its
// edge. It takes no mouse input, so a double-click on it reaches the window.
class Shape : public QWidget
{
    Q_OBJECT

public:
    static constexpr QColor FillColour{128, 128, 0};
    static constexpr QColor BorderColour{255, 224, 192};
    static constexpr int BorderWidth = 6;

    explicit Shape(QWidget *parent = nullptr);

    int left() const;           // in twips
    void setLeft(int twips);

protected:
    void paintEvent(QPaintEvent *event) override;
};
