// The engine's colour lookup table: alone on colour functions whose
// interpolation is exact, and inside the engine against Little CMS's exact
// (unoptimised) transforms on thousands of colours of each mode that goes
// through a profile.
#include "ColorTable.h"
#include "Engine.h"
#include "JpegFile.h"
#include "PsdWriter.h"

#include <lcms2.h>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

constexpr char kProfiles[] = "/usr/share/color/icc/ghostscript/";

// Samples as the planes of a document store them: 8 bits, or 16 big-endian.
void Put(QByteArray& plane, int depth, uint32_t value) {
    if (depth == 16) {
        plane.append(static_cast<char>(value >> 8));
    }
    plane.append(static_cast<char>(value & 0xff));
}

uint32_t Get(const QByteArray& plane, int depth, int at) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(plane.constData());
    return depth == 16 ? uint32_t(bytes[at * 2]) << 8 | bytes[at * 2 + 1] : bytes[at];
}

// Colours to try, as the planes of `inputs` channels: every corner of the
// colour cube, a lattice of five values a side, then random colours up to
// `count`.
std::vector<QByteArray> Colours(int inputs, int depth, int count) {
    const uint32_t top = depth == 16 ? 65535 : 255;
    std::vector<QByteArray> planes(static_cast<size_t>(inputs));
    std::mt19937 random(20240611);
    int lattice = 1;
    for (int i = 0; i < inputs; ++i) {
        lattice *= 5;
    }
    for (int n = 0; n < count; ++n) {
        for (int i = 0, rest = n; i < inputs; ++i, rest /= 5) {
            uint32_t value = 0;
            if (n < lattice) {
                value = top * uint32_t(rest % 5) / 4;
            } else {
                value = static_cast<uint32_t>(random() % (top + 1));
            }
            Put(planes[size_t(i)], depth, value);
        }
    }
    return planes;
}

// An affine function of the inputs, different along each of them, which
// tetrahedral and linear interpolation both reproduce wherever they look.
double Affine(const double* in, int inputs, int output) {
    static const double weights[3][4] = {
        {0.50, 0.25, 0.15, 0.10}, {0.05, 0.60, 0.30, 0.05}, {0.20, 0.10, 0.40, 0.30}};
    double sum = 0;
    for (int i = 0; i < inputs; ++i) {
        sum += weights[output][i] * (output == 1 ? 1.0 - in[i] : in[i]);
    }
    return sum;
}

// Linear light to sRGB's curve, as the table encodes what it interpolates.
double Encoded(double linear) {
    const double v = std::clamp(linear, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// Largest and mean difference, in 8-bit steps, of our colours from exact ones (0 to 1).
struct Error {
    double largest = 0;
    double mean = 0;
};

Error Compare(const std::vector<uint8_t>& ours, const std::vector<double>& exact) {
    Error error;
    for (size_t i = 0; i < ours.size(); ++i) {
        const double difference = std::abs(ours[i] - std::clamp(exact[i], 0.0, 1.0) * 255.0);
        error.largest = std::max(error.largest, difference);
        error.mean += difference / double(ours.size());
    }
    return error;
}

}  // namespace

class ColorTableTest : public QObject {
    Q_OBJECT

private slots:
    // Wrong corners or weights, swapped inputs, a slice of the fourth input
    // off by one, or a sample read at the wrong depth all show here as
    // differences of many steps.
    void reproducesAffineColours_data() {
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("depth");
        QTest::newRow("3 inputs, 33 points, 8 bits") << 3 << 33 << 8;
        QTest::newRow("3 inputs, 33 points, 16 bits") << 3 << 33 << 16;
        QTest::newRow("3 inputs, 2 points, 16 bits") << 3 << 2 << 16;
        QTest::newRow("4 inputs, 17 points, 8 bits") << 4 << 17 << 8;
        QTest::newRow("4 inputs, 17 points, 16 bits") << 4 << 17 << 16;
        QTest::newRow("4 inputs, 5 points, 8 bits") << 4 << 5 << 8;
    }
    void reproducesAffineColours() {
        QFETCH(int, inputs);
        QFETCH(int, points);
        QFETCH(int, depth);
        const engine::ColorTable table(
            inputs, points, [inputs](const uint16_t* in, float* rgb, size_t count) {
                for (size_t n = 0; n < count; ++n) {
                    double v[4] = {};
                    for (int i = 0; i < inputs; ++i) {
                        v[i] = in[n * size_t(inputs) + size_t(i)] / 65535.0;
                    }
                    for (int c = 0; c < 3; ++c) {
                        rgb[n * 3 + size_t(c)] = static_cast<float>(Affine(v, inputs, c));
                    }
                }
            });
        QCOMPARE(table.inputs(), inputs);
        const int count = 5000;
        const std::vector<QByteArray> planes = Colours(inputs, depth, count);
        const uint8_t* rows[4] = {};
        for (int i = 0; i < inputs; ++i) {
            rows[i] = reinterpret_cast<const uint8_t*>(planes[size_t(i)].constData());
        }
        std::vector<uint8_t> ours(size_t(count) * 3);
        table.apply(rows, depth, count, ours.data());
        std::vector<double> exact;
        const double top = depth == 16 ? 65535.0 : 255.0;
        for (int n = 0; n < count; ++n) {
            double v[4] = {};
            for (int i = 0; i < inputs; ++i) {
                v[i] = Get(planes[size_t(i)], depth, n) / top;
            }
            for (int c = 0; c < 3; ++c) {
                exact.push_back(Encoded(Affine(v, inputs, c)));
            }
        }
        const Error error = Compare(ours, exact);
        QVERIFY2(error.largest <= 0.75, qPrintable(QString::number(error.largest)));
        QVERIFY2(error.mean <= 0.3, qPrintable(QString::number(error.mean)));
    }

    // Documents of each mode that goes through a profile, decoded by the
    // engine, against Little CMS's transform evaluated exactly at each of
    // their colours.
    void matchesExactTransform_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QString>("profile");
        using M = psd::ColorMode;
        QTest::newRow("CMYK 8 bits") << int(M::CMYK) << 8 << "default_cmyk.icc";
        QTest::newRow("CMYK 16 bits") << int(M::CMYK) << 16 << "default_cmyk.icc";
        QTest::newRow("Lab 8 bits") << int(M::Lab) << 8 << "";
        QTest::newRow("Lab 16 bits") << int(M::Lab) << 16 << "";
        QTest::newRow("Adobe RGB 8 bits") << int(M::RGB) << 8 << "a98.icc";
        QTest::newRow("Adobe RGB 16 bits") << int(M::RGB) << 16 << "a98.icc";
    }
    void matchesExactTransform() {
        QFETCH(int, mode);
        QFETCH(int, depth);
        QFETCH(QString, profile);
        QByteArray icc;
        if (!profile.isEmpty()) {
            QFile file(QLatin1String(kProfiles) + profile);
            if (!file.open(QIODevice::ReadOnly)) {
                QSKIP("Ghostscript's ICC profiles are not on this machine");
            }
            icc = file.readAll();
        }
        const auto colorMode = static_cast<psd::ColorMode>(mode);
        const int inputs = colorMode == psd::ColorMode::CMYK ? 4 : 3;
        const int width = 100;
        const int height = 41;
        psd::Document document;
        document.mode = colorMode;
        document.depth = depth;
        document.width = width;
        document.height = height;
        document.compression = psd::Compression::Raw;
        document.planes = Colours(inputs, depth, width * height);
        if (!icc.isEmpty()) {
            document.resources.push_back({1039, icc});
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("colours.psd"));
        QVERIFY(psd::WriteFile(document, path));
        const auto opened = engine::OpenDocument(QFile::encodeName(path).toStdString());
        std::vector<uint8_t> ours;
        engine::DecodeComposite(*opened, [&](const uint8_t* row) {
            ours.insert(ours.end(), row, row + size_t(width) * 3);
        });

        cmsHPROFILE input =
            icc.isEmpty() ? cmsCreateLab4Profile(nullptr)
                          : cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        const cmsUInt32Number format = inputs == 4                        ? TYPE_CMYK_16
                                       : colorMode == psd::ColorMode::Lab ? TYPE_Lab_16
                                                                          : TYPE_RGB_16;
        cmsHTRANSFORM exactly = cmsCreateTransform(input, format, srgb, TYPE_RGB_DBL,
                                                   INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
        QVERIFY(exactly != nullptr);
        std::vector<uint16_t> colours;
        for (int n = 0; n < width * height; ++n) {
            for (int i = 0; i < inputs; ++i) {
                uint32_t value = Get(document.planes[size_t(i)], depth, n);
                value = depth == 8 ? value * 257 : value;
                // CMYK is stored with the full value meaning no ink.
                colours.push_back(static_cast<uint16_t>(inputs == 4 ? 65535 - value : value));
            }
        }
        std::vector<double> exact(size_t(width) * height * 3);
        cmsDoTransform(exactly, colours.data(), exact.data(), cmsUInt32Number(width * height));
        cmsDeleteTransform(exactly);
        cmsCloseProfile(input);
        cmsCloseProfile(srgb);

        // Interpolating a curved function on a grid of 33 points a side (17
        // for CMYK, 49 for Lab) misses most near black and at the edge of sRGB's gamut,
        // where sRGB's curve is steepest: the darkest step is 1 / 3295 of
        // the range in linear light. Little CMS's own optimised transforms
        // miss some of these same colours by 17 (CMYK) and 37 (Lab) steps.
        const Error error = Compare(ours, exact);
        qInfo("largest difference %.2f steps, mean %.3f", error.largest, error.mean);
        QVERIFY2(error.largest <= 5.0, qPrintable(QString::number(error.largest)));
        QVERIFY2(error.mean <= 0.35, qPrintable(QString::number(error.mean)));
    }

    // A large document is decoded beside the encoder, and every other row is
    // converted on the encoder's thread from a copy of its samples: each row
    // of the JPEG must still be that row's colours. Rows alternate between
    // light and dark inks, so a row converted from another's copy shows.
    void largeDocumentsConvertOnTwoThreads_data() {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("transparency");
        QTest::newRow("CMYK 8 bits") << 8 << false;
        QTest::newRow("CMYK 16 bits with transparency") << 16 << true;
    }
    void largeDocumentsConvertOnTwoThreads() {
        QFETCH(int, depth);
        QFETCH(bool, transparency);
        psd::Document document;
        document.mode = psd::ColorMode::CMYK;
        document.depth = depth;
        document.width = 1200;  // over a million pixels: decoded on a thread of its own
        document.height = 1000;
        document.compression = psd::Compression::RLE;
        document.planes.assign(transparency ? 5 : 4, QByteArray());
        psd::PaintTestPicture(document);
        const int rowBytes = psd::RowBytes(document);
        for (int y = 1; y < document.height; y += 2) {
            // Full black ink (stored as 0) on every other row.
            document.planes[3].replace(y * rowBytes, rowBytes, QByteArray(rowBytes, '\0'));
        }
        if (transparency) {
            document.layerCount = -1;
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("large.psd"));
        QVERIFY(psd::WriteFile(document, path));
        const auto opened = engine::OpenDocument(QFile::encodeName(path).toStdString());
        std::vector<uint8_t> decoded;
        engine::DecodeComposite(*opened, [&](const uint8_t* row) {
            decoded.insert(decoded.end(), row, row + size_t(document.width) * 3);
        });
        engine::JpegOptions options;
        options.quality = 100;
        const QString jpeg = dir.filePath(QStringLiteral("large.jpg"));
        engine::WriteJpeg(*opened, QFile::encodeName(jpeg).toStdString(), options);
        const std::vector<uint8_t> written = jpegfile::Read(jpeg, JCS_RGB).pixels;
        QCOMPARE(written.size(), decoded.size());
        const size_t rowSize = size_t(document.width) * 3;
        for (int y = 0; y < document.height; ++y) {
            double difference = 0;
            for (size_t i = rowSize * size_t(y); i < rowSize * size_t(y + 1); ++i) {
                difference += std::abs(int(written[i]) - int(decoded[i]));
            }
            difference /= double(rowSize);
            QVERIFY2(
                difference < 2.0,
                qPrintable(
                    QStringLiteral("row %1 is %2 steps off on average").arg(y).arg(difference)));
        }
    }
};

QTEST_GUILESS_MAIN(ColorTableTest)
#include "tst_color_table.moc"
