// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QPushButton>

// A push button drawn flat in its palette's Button colour, with a raised
// edge that sinks while pressed and a dotted focus frame, whatever style the
// desktop sets (most draw their own colours; a style sheet would cost half a
// megabyte). A screen reader hears its new caption after a click.
class CommandButton : public QPushButton
{
    Q_OBJECT

public:
    explicit CommandButton(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void presentCaption();

    QString m_presentedCaption;
};
