// Our own PSD engine on small documents written by our own PSD writer, each
// showing exactly one mode, depth, compression or fault.
#include "Engine.h"
#include "FileSizeLimit.h"
#include "PsdWriter.h"

#include <lcms2.h>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <cmath>
#include <cstring>

namespace {

QString Write(const QString& folder, psd::Document document, const QString& name) {
    const QString path = folder + QLatin1Char('/') + name;
    if (!psd::WriteFile(document, path)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

// Small and odd-sized by default, so a row of bits or samples has a ragged end.
psd::Document Painted(psd::ColorMode mode, int depth, psd::Compression compression,
                      int channels = 0, int version = 1, int width = 13, int height = 7) {
    psd::Document document;
    document.version = version;
    document.mode = mode;
    document.depth = depth;
    document.width = width;
    document.height = height;
    document.compression = compression;
    if (channels > 0) {
        document.planes.assign(size_t(channels), QByteArray());
    }
    psd::PaintTestPicture(document);
    return document;
}

std::vector<uint8_t> Decode(const QString& path) {
    const auto document = engine::OpenDocument(QFile::encodeName(path).toStdString());
    std::vector<uint8_t> rgb;
    engine::DecodeComposite(*document, [&](const uint8_t* row) {
        rgb.insert(rgb.end(), row, row + size_t(document->width) * 3);
    });
    return rgb;
}

uint8_t Byte(const QByteArray& plane, int at) {
    return static_cast<uint8_t>(plane[at]);
}

double Sample(const psd::Document& d, int channel, int x, int y) {
    const QByteArray& plane = d.planes[size_t(channel)];
    const int row = psd::RowBytes(d) * y;
    if (d.depth == 8) {
        return Byte(plane, row + x) / 255.0;
    }
    if (d.depth == 16) {
        return (Byte(plane, row + 2 * x) << 8 | Byte(plane, row + 2 * x + 1)) / 65535.0;
    }
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) {
        bits = bits << 8 | Byte(plane, row + 4 * x + b);
    }
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
}

// What the document's pixels are in sRGB, worked out here from the planes
// with Little CMS directly (the profiles the format's rules name).
std::vector<uint8_t> Expected(const psd::Document& d) {
    std::vector<uint8_t> rgb;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE input = nullptr;
    cmsUInt32Number format = 0;
    switch (d.mode) {
        case psd::ColorMode::Grayscale:
        case psd::ColorMode::Duotone:
        case psd::ColorMode::Multichannel: {
            cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
            input = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
            cmsFreeToneCurve(gamma);
            format = TYPE_GRAY_8;
            break;
        }
        case psd::ColorMode::CMYK:
            input = cmsOpenProfileFromFile(engine::kDefaultCmykProfile, "r");
            format = TYPE_CMYK_8;
            break;
        case psd::ColorMode::Lab:
            input = cmsCreateLab4Profile(nullptr);
            format = d.depth == 16 ? TYPE_Lab_16 : TYPE_Lab_8;
            break;
        default:
            break;
    }
    // Exactly: Little CMS's optimised transforms miss some colours by tens of steps.
    cmsHTRANSFORM transform = input != nullptr
                                  ? cmsCreateTransform(input, format, srgb, TYPE_RGB_8,
                                                       INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE)
                                  : nullptr;
    auto to8 = [](double v) { return static_cast<uint8_t>(std::lround(v * 255.0)); };
    auto curve = [&](double v) {
        v = std::clamp(v, 0.0, 1.0);
        return to8(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
    };
    for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
            uint8_t out[3] = {0, 0, 0};
            if (d.mode == psd::ColorMode::RGB) {
                for (int c = 0; c < 3; ++c) {
                    const double v = Sample(d, c, x, y);
                    out[c] = d.depth == 32 ? curve(v) : to8(v);
                }
            } else if (d.mode == psd::ColorMode::Bitmap) {
                const bool black =
                    (Byte(d.planes[0], psd::RowBytes(d) * y + x / 8) & (0x80 >> (x % 8))) != 0;
                out[0] = out[1] = out[2] = black ? 0 : 255;
            } else if (d.mode == psd::ColorMode::Indexed) {
                const int i = Byte(d.planes[0], psd::RowBytes(d) * y + x);
                for (int c = 0; c < 3; ++c) {
                    out[c] = Byte(d.colorModeData, c * 256 + i);
                }
            } else if (d.mode == psd::ColorMode::CMYK) {
                uint8_t ink[4];
                for (int c = 0; c < 4; ++c) {
                    ink[c] = static_cast<uint8_t>(255 - to8(Sample(d, c, x, y)));
                }
                cmsDoTransform(transform, ink, out, 1);
            } else if (d.mode == psd::ColorMode::Lab && d.depth == 16) {
                uint16_t lab[3];
                for (int c = 0; c < 3; ++c) {
                    lab[c] = static_cast<uint16_t>(std::lround(Sample(d, c, x, y) * 65535.0));
                }
                cmsDoTransform(transform, lab, out, 1);
            } else if (d.mode == psd::ColorMode::Lab) {
                uint8_t lab[3];
                for (int c = 0; c < 3; ++c) {
                    lab[c] = to8(Sample(d, c, x, y));
                }
                cmsDoTransform(transform, lab, out, 1);
            } else if (d.depth == 32) {
                out[0] = out[1] = out[2] = curve(Sample(d, 0, x, y));
            } else {
                const uint8_t gray = to8(Sample(d, 0, x, y));
                cmsDoTransform(transform, &gray, out, 1);
            }
            rgb.insert(rgb.end(), out, out + 3);
        }
    }
    if (transform != nullptr) {
        cmsDeleteTransform(transform);
    }
    if (input != nullptr) {
        cmsCloseProfile(input);
    }
    cmsCloseProfile(srgb);
    return rgb;
}

int LargestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) {
        return 256;
    }
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    }
    return largest;
}

QString Failure(const QString& path) {
    try {
        Decode(path);
    } catch (const engine::FormatError& error) {
        return QString::fromStdString(error.message);
    }
    return QString();
}

}  // namespace

class EngineTest : public QObject {
    Q_OBJECT

private slots:
    void everyModeDepthAndCompression_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("compression");
        QTest::addColumn<int>("version");
        using M = psd::ColorMode;
        using C = psd::Compression;
        struct Row {
            const char* name;
            M mode;
            int depth;
            C compression;
            int version;
        };
        const Row rows[] = {
            {"RGB 8 raw", M::RGB, 8, C::Raw, 1},
            {"RGB 8 RLE", M::RGB, 8, C::RLE, 1},
            {"RGB 8 ZIP", M::RGB, 8, C::Zip, 1},
            {"RGB 8 ZIP predicted", M::RGB, 8, C::ZipPredicted, 1},
            {"RGB 8 RLE, PSB", M::RGB, 8, C::RLE, 2},
            {"RGB 16 raw", M::RGB, 16, C::Raw, 1},
            {"RGB 16 ZIP predicted", M::RGB, 16, C::ZipPredicted, 1},
            {"RGB 32 raw", M::RGB, 32, C::Raw, 1},
            {"RGB 32 ZIP predicted", M::RGB, 32, C::ZipPredicted, 1},
            {"Grayscale 8 RLE", M::Grayscale, 8, C::RLE, 1},
            {"Grayscale 16 raw", M::Grayscale, 16, C::Raw, 1},
            {"Grayscale 32 raw", M::Grayscale, 32, C::Raw, 1},
            {"CMYK 8 RLE", M::CMYK, 8, C::RLE, 1},
            {"CMYK 16 raw", M::CMYK, 16, C::Raw, 1},
            {"Lab 8 raw", M::Lab, 8, C::Raw, 1},
            {"Lab 16 raw", M::Lab, 16, C::Raw, 1},
            {"Indexed 8 RLE", M::Indexed, 8, C::RLE, 1},
            {"Bitmap 1 raw", M::Bitmap, 1, C::Raw, 1},
            {"Bitmap 1 RLE", M::Bitmap, 1, C::RLE, 1},
            {"Duotone 8 raw", M::Duotone, 8, C::Raw, 1},
            {"Multichannel 16 raw", M::Multichannel, 16, C::Raw, 1},
        };
        for (const Row& row : rows) {
            QTest::newRow(row.name)
                << int(row.mode) << row.depth << int(row.compression) << row.version;
        }
    }
    void everyModeDepthAndCompression() {
        QFETCH(int, mode);
        QFETCH(int, depth);
        QFETCH(int, compression);
        QFETCH(int, version);
        QTemporaryDir dir;
        const auto colorMode = static_cast<psd::ColorMode>(mode);
        const int channels = colorMode == psd::ColorMode::Multichannel ? 3 : 0;
        const psd::Document document = Painted(
            colorMode, depth, static_cast<psd::Compression>(compression), channels, version);
        const QString path = Write(dir.path(), document, QStringLiteral("d.psd"));
        const std::vector<uint8_t> ours = Decode(path);
        // Through a colour profile the same sample may land one step apart.
        QVERIFY2(LargestDifference(ours, Expected(document)) <= 1,
                 qPrintable(QString::number(LargestDifference(ours, Expected(document)))));
    }

    // A negative layer count makes the first extra channel the transparency:
    // where it is 0 the pixel is white; elsewhere the stored colour shows.
    void transparencyShowsWhite() {
        QTemporaryDir dir;
        psd::Document document = Painted(psd::ColorMode::RGB, 8, psd::Compression::RLE, 4);
        QByteArray& alpha = document.planes[3];
        for (int i = 0; i < alpha.size(); ++i) {
            alpha[i] = static_cast<char>(i % 3 == 0 ? 0 : i % 3 == 1 ? 128 : 255);
        }
        document.layerCount = -1;
        const std::vector<uint8_t> ours = Decode(Write(dir.path(), document, "a.psd"));
        const std::vector<uint8_t> opaque = Expected(document);
        for (int i = 0; i < alpha.size(); ++i) {
            for (int c = 0; c < 3; ++c) {
                const uint8_t want = i % 3 == 0 ? 255 : opaque[size_t(i) * 3 + size_t(c)];
                QCOMPARE(ours[size_t(i) * 3 + size_t(c)], want);
            }
        }
        // The same extra channel without the negative count is a saved
        // selection: it changes nothing.
        document.layerCount = 1;
        QCOMPARE(Decode(Write(dir.path(), document, "b.psd")), opaque);
        // Unless its alpha identifier is 0, which marks the transparency.
        document.resources.push_back({1053, QByteArray(4, '\0')});
        QCOMPARE(Decode(Write(dir.path(), document, "c.psd")), ours);
    }

    // A Multichannel document of spot channels shows its inks, as its
    // display information gives them, laid one over the other on white;
    // without spot inks its first channel shows as gray.
    void multichannelSpotInksAreMixed() {
        QTemporaryDir dir;
        psd::Document document;
        document.mode = psd::ColorMode::Multichannel;
        document.width = 5;
        document.height = 1;
        // Stored with 0 for full ink: cyan full, magenta at half solidity full,
        // both, neither, cyan half.
        document.planes = {QByteArray("\x00\xff\x00\xff\x80", 5),
                           QByteArray("\xff\x00\x00\xff\xff", 5)};
        auto entry = [](uint16_t space, std::array<uint16_t, 4> colour, uint16_t opacity,
                        uint8_t kind) {
            QByteArray bytes;
            auto put16 = [&](uint16_t v) {
                bytes.append(char(v >> 8));
                bytes.append(char(v & 0xff));
            };
            put16(space);
            for (uint16_t v : colour) {
                put16(v);
            }
            put16(opacity);
            bytes.append(char(kind));
            return bytes;
        };
        const QByteArray version("\0\0\0\1", 4);
        document.resources.push_back({1077, version + entry(0, {0, 65535, 65535, 0}, 100, 2) +
                                                entry(0, {65535, 0, 65535, 0}, 50, 2)});
        const std::vector<uint8_t> mixed = Decode(Write(dir.path(), document, "spot.psd"));
        // Both: magenta halfway between lying on cyan (blue) and covering it.
        const std::vector<uint8_t> want = {0,   255, 255, 255, 0,   255, 128, 0,
                                           255, 255, 255, 255, 128, 255, 255};
        QCOMPARE(mixed, want);

        // The same channels shown as masks are no inks: the first shows as gray.
        document.resources = {{1077, version + entry(0, {65535, 0, 0, 0}, 50, 0) +
                                         entry(0, {65535, 0, 0, 0}, 50, 0)}};
        const std::vector<uint8_t> gray = Decode(Write(dir.path(), document, "masks.psd"));
        for (int x = 0; x < 5; ++x) {
            QCOMPARE(gray[size_t(x) * 3], gray[size_t(x) * 3 + 2]);
        }
        QCOMPARE(gray[0], uint8_t(0));
        QCOMPARE(gray[3], uint8_t(255));
    }

    // A CMYK document carries its own profile: its colours are what that
    // profile says, not what the standard one would.
    void cmykThroughItsOwnProfile() {
        QFile profile(QStringLiteral("/usr/share/color/icc/ghostscript/ps_cmyk.icc"));
        if (!profile.open(QIODevice::ReadOnly)) {
            QSKIP("no second CMYK profile on this machine");
        }
        const QByteArray bytes = profile.readAll();
        QTemporaryDir dir;
        psd::Document document;
        document.mode = psd::ColorMode::CMYK;
        document.depth = 8;
        document.width = 4;
        document.height = 1;
        document.compression = psd::Compression::Raw;
        // Stored with 255 meaning no ink: white, full cyan, full black, a mix.
        const uint8_t ink[4][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 255}, {40, 90, 10, 30}};
        document.planes.assign(4, QByteArray());
        for (int c = 0; c < 4; ++c) {
            for (int x = 0; x < 4; ++x) {
                document.planes[size_t(c)].append(static_cast<char>(255 - ink[x][c]));
            }
        }
        document.resources.push_back({1039, bytes});
        const std::vector<uint8_t> ours = Decode(Write(dir.path(), document, "c.psd"));
        cmsHPROFILE input = cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHTRANSFORM transform =
            cmsCreateTransform(input, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
        uint8_t want[12];
        cmsDoTransform(transform, ink, want, 4);
        cmsDeleteTransform(transform);
        cmsCloseProfile(input);
        cmsCloseProfile(srgb);
        QCOMPARE(ours, std::vector<uint8_t>(want, want + 12));
        QVERIFY(ours[0] > 240 && ours[6] < 60);  // white paper, black ink
    }

    // Profiles the fuzzer found: a colour space no enumerator names, a
    // profile cut short, a profile of another mode. Each document converts
    // (the profile set aside) or is refused with a message, never more.
    void damagedProfilesAreSetAside_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("damage");
        QTest::newRow("unknown colour space") << int(psd::ColorMode::RGB) << "space";
        QTest::newRow("cut short") << int(psd::ColorMode::RGB) << "short";
        QTest::newRow("RGB profile in a CMYK document") << int(psd::ColorMode::CMYK) << "none";
        QTest::newRow("gray document, unknown space") << int(psd::ColorMode::Grayscale) << "space";
    }
    void damagedProfilesAreSetAside() {
        QFETCH(int, mode);
        QFETCH(QString, damage);
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsUInt32Number size = 0;
        cmsSaveProfileToMem(srgb, nullptr, &size);
        QByteArray profile(int(size), '\0');
        cmsSaveProfileToMem(srgb, profile.data(), &size);
        cmsCloseProfile(srgb);
        if (damage == "space") {
            profile[16] = char(0xa4);
            profile[17] = char(0xb8);
            profile[18] = char(0x6c);
            profile[19] = char(0xdf);
        } else if (damage == "short") {
            profile.truncate(40);
        }
        QTemporaryDir dir;
        psd::Document document =
            Painted(static_cast<psd::ColorMode>(mode), 8, psd::Compression::RLE);
        document.resources.push_back({1039, profile});
        const QString path = Write(dir.path(), document, QStringLiteral("p.psd"));
        try {
            const std::vector<uint8_t> ours = Decode(path);
            // Set aside, the profile leaves the colours as the mode's own rule has them.
            psd::Document plain = document;
            plain.resources.clear();
            QCOMPARE(ours, Decode(Write(dir.path(), plain, QStringLiteral("q.psd"))));
        } catch (const engine::FormatError& error) {
            QVERIFY2(!error.message.empty(), "a refusal says why");
        }
    }

    // A document saved without its composite is refused at open, never
    // written as a blank picture.
    void noCompositeIsRefused() {
        QTemporaryDir dir;
        psd::Document document = Painted(psd::ColorMode::RGB, 8, psd::Compression::RLE);
        psd::MarkWithoutComposite(document);
        const QString path = Write(dir.path(), document, QStringLiteral("n.psd"));
        try {
            engine::OpenDocument(QFile::encodeName(path).toStdString());
            QFAIL("a document without a composite must be refused");
        } catch (const engine::FormatError& error) {
            QVERIFY(QString::fromStdString(error.message).contains("Maximize Compatibility"));
        }
    }

    // Each way a file can be wrong has its own message, and no JPEG.
    void badFilesGiveTheirMessages_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("truncated raw") << "truncate"
                                       << "cut short";
        QTest::newRow("RLE row overruns") << "overrun"
                                          << "overruns";
        QTest::newRow("RLE lengths beyond the file") << "lengths"
                                                     << "add up to more";
        QTest::newRow("bad signature") << "signature"
                                       << "not a Photoshop document";
        QTest::newRow("impossible depth") << "depth"
                                          << "does not exist";
        QTest::newRow("ZIP data damaged") << "zip"
                                          << "damaged";
    }
    void badFilesGiveTheirMessages() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const auto compression = fault == "truncate" || fault == "signature" || fault == "depth"
                                     ? psd::Compression::Raw
                                 : fault == "zip" ? psd::Compression::Zip
                                                  : psd::Compression::RLE;
        const psd::Document document = Painted(psd::ColorMode::RGB, 8, compression);
        QByteArray bytes = psd::Encode(document);
        const int imageData = 26 + 4 + 4 + 4;  // header, then three empty sections
        if (fault == "truncate") {
            bytes.chop(40);
        } else if (fault == "overrun") {
            // The first row's first run claims more bytes than the row holds.
            const int rows = imageData + 2 + 3 * 7 * 2;
            bytes[rows] = 100;
        } else if (fault == "lengths") {
            bytes[imageData + 2] = char(0x7f);
        } else if (fault == "signature") {
            bytes[0] = 'X';
        } else if (fault == "depth") {
            bytes[23] = 12;
        } else if (fault == "zip") {
            for (int i = imageData + 12; i < bytes.size() - 4; i += 3) {
                bytes[i] = char(bytes[i] ^ 0x5a);
            }
        }
        const QString path = dir.filePath(QStringLiteral("bad.psd"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const QString failure = Failure(path);
        QVERIFY2(failure.contains(message), qPrintable(failure));
    }

    // A fault found halfway through a large picture (decoded beside the
    // encoder) stops the write and leaves no JPEG.
    void aFaultFoundWhileWritingLeavesNoJpeg() {
        QTemporaryDir dir;
        const psd::Document document =
            Painted(psd::ColorMode::RGB, 8, psd::Compression::Raw, 0, 1, 1200, 1000);
        QByteArray bytes = psd::Encode(document);
        // Opened whole, then cut short by 300 rows of its last channel, as
        // when the file changes under the converter.
        const QString path = dir.filePath(QStringLiteral("cut.psd"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const auto opened = engine::OpenDocument(QFile::encodeName(path).toStdString());
        QVERIFY(QFile::resize(path, bytes.size() - 1200 * 300));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
        QString failure;
        try {
            engine::WriteJpeg(*opened, QFile::encodeName(dir.filePath("out/cut.jpg")).toStdString(),
                              engine::JpegOptions{});
        } catch (const engine::FormatError& error) {
            failure = QString::fromStdString(error.message);
        }
        QVERIFY2(failure.contains(QStringLiteral("cut short")), qPrintable(failure));
        QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A disk that fills up during the write leaves no JPEG, whole or part.
    void aFullOutputFolderLeavesNoJpeg() {
        QTemporaryDir dir;
        const psd::Document document =
            Painted(psd::ColorMode::RGB, 8, psd::Compression::RLE, 0, 1, 400, 300);
        const QString source = Write(dir.path(), document, QStringLiteral("big.psd"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
        const std::string target = QFile::encodeName(dir.filePath("out/big.jpg")).toStdString();
        const auto opened = engine::OpenDocument(QFile::encodeName(source).toStdString());
        QString failure;
        {
            const jopalite::testing::FileSizeLimit limit(3000);
            QVERIFY(limit.ok());
            try {
                engine::WriteJpeg(*opened, target, engine::JpegOptions{});
            } catch (const engine::WriteFailure& error) {
                failure = QString::fromStdString(error.message);
            }
        }
        QVERIFY2(!failure.isEmpty(), "a short write must fail");
        QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden), QStringList());
        // With room, the same document gives a whole JPEG and nothing else.
        engine::WriteJpeg(*opened, target, engine::JpegOptions{});
        QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"big.jpg"});
    }
};

QTEST_MAIN(EngineTest)
#include "tst_engine.moc"
