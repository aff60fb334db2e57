// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Where the X screen shows one colour: how many pixels, and the rectangle
// of the rows and columns that hold at least 32 of them, which leaves out a
// pointer drawn over it. A Wayland compositor that draws into a window on
// the X server and has no interface to ask tells what it shows only this way.
//   pixels RRGGBB
// prints COUNT X Y WIDTH HEIGHT (the rectangle 0 0 0 0 where there is none).
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <vector>

namespace {

constexpr int MinimumInLine = 32;

// The first and one past the last index whose count reaches the minimum.
std::pair<int, int> span(const std::vector<int> &counts)
{
    int first = -1, last = -1;
    for (int i = 0; i < int(counts.size()); ++i) {
        if (counts[i] < MinimumInLine)
            continue;
        if (first < 0)
            first = i;
        last = i;
    }
    return first < 0 ? std::pair{0, 0} : std::pair{first, last + 1};
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    bool ok = false;
    const QRgb colour = argc == 2 ? QString::fromLatin1(argv[1]).toUInt(&ok, 16) : 0;
    if (!ok) {
        std::fprintf(stderr, "usage: pixels RRGGBB\n");
        return 2;
    }
    const QImage shot = app.primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    std::vector<int> rows(shot.height()), columns(shot.width());
    long count = 0;
    for (int y = 0; y < shot.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            if ((line[x] & 0xffffff) != colour)
                continue;
            ++count;
            ++rows[y];
            ++columns[x];
        }
    }
    const auto [left, right] = span(columns);
    const auto [top, bottom] = span(rows);
    std::printf("%ld %d %d %d %d\n", count, left, top, right - left, bottom - top);
    return 0;
}
