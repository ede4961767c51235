// Compares a JPEG of ours with an independent decode of the same document.
#pragma once

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace jopalite::testing {

// ImageMagick's decode of a document's composite, laid on white as a JPEG
// has no transparency, or none when ImageMagick is not installed or cannot read it.
inline std::optional<QImage> ReferenceDecode(const QString& document, const QString& scratchPng) {
    if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty()) {
        return std::nullopt;
    }
    QProcess convert;
    convert.start(
        QStringLiteral("convert"),
        {document + QStringLiteral("[0]"), QStringLiteral("-depth"), QStringLiteral("8"),
         QStringLiteral("-colorspace"), QStringLiteral("sRGB"), QStringLiteral("-background"),
         QStringLiteral("white"), QStringLiteral("-alpha"), QStringLiteral("remove"),
         QStringLiteral("-alpha"), QStringLiteral("off"), scratchPng});
    if (!convert.waitForFinished(120000) || convert.exitCode() != 0) {
        return std::nullopt;
    }
    QImage image(scratchPng);
    if (image.isNull()) {
        return std::nullopt;
    }
    return image.convertToFormat(QImage::Format_RGB888);
}

// True for a whole JPEG: it starts with the start-of-image marker, ends with
// the end-of-image marker and decodes. A decoder alone fills a truncated file
// with grey and calls it an image.
inline bool IsCompleteJpeg(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = file.readAll();
    return bytes.size() > 4 && bytes.startsWith("\xff\xd8") && bytes.endsWith("\xff\xd9") &&
           !QImage::fromData(bytes, "JPEG").isNull();
}

// The mean absolute difference per channel sample, 0 to 255.
inline double MeanDifference(const QImage& a, const QImage& b) {
    const QImage left = a.convertToFormat(QImage::Format_RGB888);
    const QImage right = b.convertToFormat(QImage::Format_RGB888);
    if (left.size() != right.size() || left.isNull()) {
        return 255.0;
    }
    double total = 0;
    for (int y = 0; y < left.height(); ++y) {
        const uchar* p = left.constScanLine(y);
        const uchar* q = right.constScanLine(y);
        for (int x = 0; x < left.width() * 3; ++x) {
            total += std::abs(int(p[x]) - int(q[x]));
        }
    }
    return total / (double(left.width()) * left.height() * 3);
}

}  // namespace jopalite::testing
