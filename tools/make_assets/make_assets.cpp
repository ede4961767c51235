// Draws the pointer images Jopalite ships in its program folder and writes
// them as Windows cursor files, which Qt reads back.
#include "PsdWriter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cstdio>

namespace {

void Put16(QByteArray& out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void Put32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// One 32 x 32 image, 32-bit BGRA with an AND mask, in an icon directory of
// the given type (1 icon, 2 cursor; a cursor entry carries the hot spot).
QByteArray IconFile(const QImage& source, quint16 type, QPoint hotSpot) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    const int maskStride = ((size + 31) / 32) * 4;
    QByteArray dib;
    Put32(dib, 40);
    Put32(dib, static_cast<quint32>(size));
    Put32(dib, static_cast<quint32>(size * 2));
    Put16(dib, 1);
    Put16(dib, 32);
    Put32(dib, 0);
    Put32(dib, static_cast<quint32>(size * size * 4 + maskStride * size));
    Put32(dib, 0);
    Put32(dib, 0);
    Put32(dib, 0);
    Put32(dib, 0);
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            Put32(dib, image.pixel(x, y));
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < size; ++x) {
            if (qAlpha(image.pixel(x, y)) == 0) {
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
        dib.append(row);
    }
    QByteArray file;
    Put16(file, 0);
    Put16(file, type);
    Put16(file, 1);
    file.append(static_cast<char>(size));
    file.append(static_cast<char>(size));
    file.append('\0');
    file.append('\0');
    Put16(file, type == 2 ? static_cast<quint16>(hotSpot.x()) : 1);
    Put16(file, type == 2 ? static_cast<quint16>(hotSpot.y()) : 32);
    Put32(file, static_cast<quint32>(dib.size()));
    Put32(file, 22);
    file.append(dib);
    return file;
}

QImage DrawHand() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath hand;
    // A pointing finger with three folded fingers and the thumb below it.
    hand.addRoundedRect(QRectF(9, 1, 5, 16), 2.5, 2.5);
    hand.addRoundedRect(QRectF(13, 9, 5, 10), 2.5, 2.5);
    hand.addRoundedRect(QRectF(17, 10, 5, 10), 2.5, 2.5);
    hand.addRoundedRect(QRectF(21, 11, 5, 10), 2.5, 2.5);
    hand.addRoundedRect(QRectF(9, 14, 17, 13), 4, 4);
    hand.addRoundedRect(QRectF(3, 13, 9, 5), 2.5, 2.5);
    painter.setPen(QPen(Qt::black, 1.2));
    painter.setBrush(Qt::white);
    painter.drawPath(hand.simplified());
    return image;
}

// A hand carrying a sheet: the list's pointer while a row is dragged.
QImage DrawDrag() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.2));
    painter.setBrush(Qt::white);
    painter.drawPolygon(
        QPolygonF({{1, 1}, {1, 19}, {6, 14}, {10, 22}, {13, 21}, {9, 13}, {16, 13}}));
    painter.setBrush(QColor(0x9f, 0xc5, 0xee));
    painter.drawRect(QRectF(14, 16, 15, 13));
    painter.drawLine(QPointF(17, 20), QPointF(26, 20));
    painter.drawLine(QPointF(17, 24), QPointF(26, 24));
    return image;
}

struct Sample {
    const char* name;
    psd::ColorMode mode;
    int depth;
    int width;
    int height;
    psd::Compression compression;
};

// Small but real documents in the colour modes and depths people send.
const Sample kSamples[] = {
    {"Sunset RGB.psd", psd::ColorMode::RGB, 8, 320, 200, psd::Compression::RLE},
    {"Grey Rings.psd", psd::ColorMode::Grayscale, 8, 160, 160, psd::Compression::Raw},
    {"Print Bars CMYK.psd", psd::ColorMode::CMYK, 8, 240, 120, psd::Compression::RLE},
    {"Deep Colour 16-bit.psd", psd::ColorMode::RGB, 16, 128, 96, psd::Compression::Raw},
    {"Wide Banner.psd", psd::ColorMode::RGB, 8, 480, 60, psd::Compression::Raw},
};

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "make_assets: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_assets OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.absolutePath())) {
        std::fprintf(stderr, "make_assets: cannot create %s\n", argv[1]);
        return 1;
    }
    bool written =
        WriteFile(folder.filePath(QStringLiteral("HAND-M.CUR")), IconFile(DrawHand(), 2, {11, 1}));
    written = WriteFile(folder.filePath(QStringLiteral("drag.ico")), IconFile(DrawDrag(), 1, {})) &&
              written;
    if (!folder.mkpath(QStringLiteral("Samples"))) {
        std::fprintf(stderr, "make_assets: cannot create the Samples folder\n");
        return 1;
    }
    for (const Sample& sample : kSamples) {
        psd::Document document;
        document.mode = sample.mode;
        document.depth = sample.depth;
        document.width = sample.width;
        document.height = sample.height;
        document.compression = sample.compression;
        psd::PaintTestPicture(document);
        const QString path =
            folder.filePath(QStringLiteral("Samples/") + QLatin1String(sample.name));
        if (!psd::WriteFile(document, path)) {
            std::fprintf(stderr, "make_assets: cannot write %s\n", qPrintable(path));
            written = false;
        }
    }
    return written ? 0 : 1;
}
