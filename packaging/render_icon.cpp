// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Renders the SVG icon to a square PNG of the given size, for the icon theme,
// or to a Windows icon holding a PNG image of each of the given sizes.
//   render_icon INPUT.svg SIZE OUTPUT.png
//   render_icon INPUT.svg SIZE,SIZE,... OUTPUT.ico
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <algorithm>
#include <cstdio>

namespace {

QImage render(QSvgRenderer &svg, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    return image;
}

void put16(QByteArray &out, int value)
{
    char bytes[2];
    qToLittleEndian(quint16(value), bytes);
    out.append(bytes, 2);
}

void put32(QByteArray &out, qint64 value)
{
    char bytes[4];
    qToLittleEndian(quint32(value), bytes);
    out.append(bytes, 4);
}

// An icon file: its header, one entry per image, then the images as PNG
// (which every Windows since Vista reads, 256 px included).
QByteArray icon(QSvgRenderer &svg, const QList<int> &sizes)
{
    QList<QByteArray> images;
    for (const int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        render(svg, size).save(&buffer, "PNG");
        images.append(png);
    }
    QByteArray out;
    put16(out, 0);
    put16(out, 1); // an icon
    put16(out, int(sizes.size()));
    qint64 offset = 6 + 16 * sizes.size();
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const char side = char(sizes[i] >= 256 ? 0 : sizes[i]); // 0 stands for 256
        out.append(side).append(side).append('\0').append('\0');
        put16(out, 1); // planes
        put16(out, 32); // bits a pixel
        put32(out, images[i].size());
        put32(out, offset);
        offset += images[i].size();
    }
    for (const QByteArray &image : images)
        out.append(image);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_icon INPUT.svg SIZE[,SIZE...] OUTPUT.png|OUTPUT.ico\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    QList<int> sizes;
    for (const QByteArray &size : QByteArray(argv[2]).split(','))
        sizes.append(size.toInt());
    const QString out = QString::fromLocal8Bit(argv[3]);
    const bool ico = out.endsWith(QLatin1String(".ico"));
    if (!svg.isValid() || std::any_of(sizes.begin(), sizes.end(), [ico](int s) { return s <= 0 || (ico && s > 256); })
        || (!ico && sizes.size() != 1)) {
        std::fprintf(stderr, "render_icon: cannot render %s at %s\n", argv[1], argv[2]);
        return 1;
    }
    if (!ico)
        return render(svg, sizes.first()).save(out) ? 0 : 1;
    QFile file(out);
    return file.open(QIODevice::WriteOnly) && file.write(icon(svg, sizes)) >= 0 ? 0 : 1;
}
