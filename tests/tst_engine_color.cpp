// Our own engine's colours on small documents of our own PSD writer: spot
// inks of Multichannel documents, gray documents as one-component JPEGs, the
// document's resolution in the JPEG, and embedded profiles that cannot be
// used. JPEGs are read back with libjpeg. The Multichannel and Duotone
// documents of the real-world corpus are checked too, when it lies beside the
// project.
#include "Engine.h"
#include "JpegFile.h"
#include "PsdWriter.h"

#include <lcms2.h>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

QString Write(const QString& folder, const psd::Document& document, const QString& name) {
    const QString path = folder + QLatin1Char('/') + name;
    if (!psd::WriteFile(document, path)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

std::vector<uint8_t> Decode(const QString& path) {
    const auto document = engine::OpenDocument(Native(path));
    std::vector<uint8_t> rgb;
    engine::DecodeComposite(*document, [&](const uint8_t* row) {
        rgb.insert(rgb.end(), row, row + size_t(document->width) * 3);
    });
    return rgb;
}

using jpegfile::Jpeg;

Jpeg Convert(const QString& source, bool embedProfile = false, int quality = 100) {
    const auto document = engine::OpenDocument(Native(source));
    engine::JpegOptions options;
    options.quality = quality;
    options.embedSrgbProfile = embedProfile;
    const QString target = source + QStringLiteral(".jpg");
    engine::WriteJpeg(*document, Native(target), options);
    return jpegfile::Read(target);
}

void Put16(QByteArray& bytes, uint16_t value) {
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xff));
}

void Put32(QByteArray& bytes, uint32_t value) {
    Put16(bytes, uint16_t(value >> 16));
    Put16(bytes, uint16_t(value & 0xffff));
}

// Resource 1077's version, before its entries.
QByteArray DisplayInfo() {
    return QByteArray("\0\0\0\1", 4);
}

// One entry of resource 1077: a spot ink in a colour space, its solidity.
QByteArray SpotInk(uint16_t space, std::array<uint16_t, 4> colour, uint16_t solidity) {
    QByteArray bytes;
    Put16(bytes, space);
    for (const uint16_t v : colour) {
        Put16(bytes, v);
    }
    Put16(bytes, solidity);
    bytes.append(char(2));  // spot colour
    return bytes;
}

// The four process inks as Photoshop gives them when it turns a CMYK
// document into a Multichannel one: CMYK colours (0 for full ink), solidity 0.
const std::array<uint16_t, 4> kProcessInks[4] = {{0, 65535, 65535, 65535},
                                                 {65535, 0, 65535, 65535},
                                                 {65535, 65535, 0, 65535},
                                                 {65535, 65535, 65535, 0}};

// The inks of a document turned Multichannel from RGB: cyan, magenta and
// yellow, given in RGB.
const std::array<uint16_t, 4> kRgbInks[3] = {
    {0, 65535, 65535, 0}, {65535, 0, 65535, 0}, {65535, 65535, 0, 0}};

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 0.0;
    }
    double squares = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        squares += d * d;
    }
    return squares == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (squares / double(a.size())));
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

QByteArray ProfileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(int(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

cmsHPROFILE GammaGray(double gamma) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return profile;
}

// Damages a profile's tag so that the profile opens but the tag cannot be
// used: its type made one no reader knows, or (rename) its signature made one
// no reader looks for.
void BreakTag(QByteArray& profile, const char* signature, bool rename = false) {
    const auto at = [&](int i) { return uint32_t(uint8_t(profile[i])); };
    const uint32_t count = at(128) << 24 | at(129) << 16 | at(130) << 8 | at(131);
    for (uint32_t t = 0; t < count; ++t) {
        const int entry = 132 + int(t) * 12;
        if (std::memcmp(profile.constData() + entry, signature, 4) == 0) {
            const int offset =
                int(at(entry + 4) << 24 | at(entry + 5) << 16 | at(entry + 6) << 8 | at(entry + 7));
            std::memcpy(profile.data() + (rename ? entry : offset), "zzzz", 4);
            return;
        }
    }
    qFatal("the profile has no tag %s", signature);
}

// What the former three-component JPEG held for a gray document: its gray
// through the profile (gamma 2.2 without one) into sRGB, or for 32 bits the
// linear value through sRGB's curve; the green of each pixel.
std::vector<uint8_t> FormerGray(const psd::Document& d, const QByteArray& profile) {
    std::vector<uint8_t> gray;
    cmsHPROFILE input = profile.isEmpty() ? GammaGray(2.2)
                                          : cmsOpenProfileFromMem(profile.constData(),
                                                                  cmsUInt32Number(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(input, TYPE_GRAY_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    const int rowBytes = psd::RowBytes(d);
    for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
            const auto* plane = reinterpret_cast<const uint8_t*>(d.planes[0].constData());
            const uint8_t* p = plane + rowBytes * y;
            uint8_t out[3] = {0, 0, 0};
            if (d.depth == 1) {
                out[1] = (p[x / 8] & (0x80 >> (x % 8))) != 0 ? 0 : 255;
            } else if (d.depth == 32) {
                uint32_t bits = uint32_t(p[4 * x]) << 24 | uint32_t(p[4 * x + 1]) << 16 |
                                uint32_t(p[4 * x + 2]) << 8 | p[4 * x + 3];
                float v = 0;
                std::memcpy(&v, &bits, 4);
                const double l = std::clamp(double(v), 0.0, 1.0);
                out[1] = uint8_t(std::lround(
                    255.0 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055)));
            } else {
                const uint8_t level =
                    d.depth == 8 ? p[x]
                                 : uint8_t(((p[2 * x] << 8 | p[2 * x + 1]) * 255 + 32767) / 65535);
                cmsDoTransform(transform, &level, out, 1);
            }
            gray.push_back(out[1]);
        }
    }
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(input);
    return gray;
}

QString CorpusFolder() {
    const QString folder = QStringLiteral(JOPALITE_SOURCE_DIR "/../shared/corpus");
    return QFile::exists(folder + QStringLiteral("/manifest.tsv")) ? folder : QString();
}

// Whether any channel but the transparency holds ink: a sample below its
// full value, which is stored for no ink.
bool HoldsInk(const engine::PsdDocument& document) {
    std::vector<int> channels;
    for (int c = 0; c < document.channels; ++c) {
        if (c != document.alphaChannel()) {
            channels.push_back(c);
        }
    }
    engine::CompositeRows rows(document, channels);
    const size_t bytes = size_t(document.rowBytes());
    for (uint32_t y = 0; y < document.height; ++y) {
        rows.next();
        for (size_t c = 0; c < channels.size(); ++c) {
            const uint8_t* row = rows.rowOf(c);
            if (std::any_of(row, row + bytes, [](uint8_t v) { return v != 0xff; })) {
                return true;
            }
        }
    }
    return false;
}

psd::Document Painted(psd::ColorMode mode, int depth, int channels, int width, int height,
                      int version = 1) {
    psd::Document document;
    document.version = version;
    document.mode = mode;
    document.depth = depth;
    document.width = width;
    document.height = height;
    document.compression = psd::Compression::RLE;
    if (channels > 0) {
        document.planes.assign(size_t(channels), QByteArray());
    }
    psd::PaintTestPicture(document);
    return document;
}

}  // namespace

class EngineColorTest : public QObject {
    Q_OBJECT

private slots:
    // Inks given in RGB so that their colours are exact: A (0, 0.6, 1) and
    // B (1, 0.2, 0.4). Four pixels: A full with B at 0.6 over it, paper, A
    // alone, B alone at 0.6. Worked out by hand with
    // transparent = R(1 - a + aC), opaque = R(1 - a) + aC, mixed by solidity.
    void inksAreLaidByTheirSolidity_data() {
        QTest::addColumn<int>("inks");
        QTest::addColumn<int>("solidityA");
        QTest::addColumn<int>("solidityB");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QByteArray>("want");
        // One ink over white paper shows the same at any solidity.
        const QByteArray alone("\0\x99\xff\xff\xff\xff\0\x99\xff\xff\xff\xff", 12);
        QTest::newRow("one ink, solidity 0") << 1 << 0 << 0 << 8 << alone;
        QTest::newRow("one ink, solidity 100") << 1 << 100 << 0 << 8 << alone;
        QTest::newRow("one ink, solidity 0, 16 bits") << 1 << 0 << 0 << 16 << alone;
        // B transparent over A: (0, 0.6, 1) x (1, 0.52, 0.64) = (0, 0.312, 0.64).
        const QByteArray transparent("\0\x50\xa3\xff\xff\xff\0\x99\xff\xff\x85\xa3", 12);
        QTest::newRow("two inks, solidity 0") << 2 << 0 << 0 << 8 << transparent;
        QTest::newRow("two inks, solidity 0, 16 bits") << 2 << 0 << 0 << 16 << transparent;
        // B opaque over A: 0.4 (0, 0.6, 1) + 0.6 (1, 0.2, 0.4) = (0.6, 0.36, 0.64).
        QTest::newRow("two inks, B solidity 100")
            << 2 << 0 << 100 << 8
            << QByteArray("\x99\x5c\xa3\xff\xff\xff\0\x99\xff\xff\x85\xa3", 12);
        // A quarter of the way: (0.15, 0.324, 0.64).
        QTest::newRow("two inks, B solidity 25")
            << 2 << 100 << 25 << 8
            << QByteArray("\x26\x53\xa3\xff\xff\xff\0\x99\xff\xff\x85\xa3", 12);
    }
    void inksAreLaidByTheirSolidity() {
        QFETCH(int, inks);
        QFETCH(int, solidityA);
        QFETCH(int, solidityB);
        QFETCH(int, depth);
        QFETCH(QByteArray, want);
        psd::Document document;
        document.mode = psd::ColorMode::Multichannel;
        document.depth = depth;
        document.width = 4;
        document.height = 1;
        // Amounts stored with 0 for full ink; 0.6 is 102 of 255, 26214 of 65535.
        const double amounts[2][4] = {{1, 0, 1, 0}, {0.6, 0, 0, 0.6}};
        for (int c = 0; c < inks; ++c) {
            QByteArray plane;
            for (const double a : amounts[c]) {
                if (depth == 8) {
                    plane.append(char(std::lround((1 - a) * 255)));
                } else {
                    Put16(plane, uint16_t(std::lround((1 - a) * 65535)));
                }
            }
            document.planes.push_back(plane);
        }
        if (inks == 1) {
            // A alone: full, none, full, none.
            document.planes[0] = depth == 8 ? QByteArray("\0\xff\0\xff", 4)
                                            : QByteArray("\0\0\xff\xff\0\0\xff\xff", 8);
        }
        document.resources.push_back(
            {1077, DisplayInfo() + SpotInk(0, {0, 39321, 65535, 0}, uint16_t(solidityA)) +
                       (inks == 2 ? SpotInk(0, {65535, 13107, 26214, 0}, uint16_t(solidityB))
                                  : QByteArray())});
        QTemporaryDir dir;
        const std::vector<uint8_t> ours = Decode(Write(dir.path(), document, "inks.psd"));
        const std::vector<uint8_t> expected(want.begin(), want.end());
        QCOMPARE(ours, expected);
    }

    // Photoshop turns each process ink of a CMYK or RGB document into a spot
    // channel at solidity 0; whatever the count, depth and format, the JPEG
    // shows those inks, never a white page.
    void inkedDocumentsAreNeverWhite_data() {
        QTest::addColumn<bool>("fromCmyk");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("version");
        for (const bool fromCmyk : {true, false}) {
            for (int channels = 1; channels <= (fromCmyk ? 4 : 3); ++channels) {
                for (const int depth : {8, 16}) {
                    for (const int version : {1, 2}) {
                        QTest::addRow("%s, %d channels, %d bits, %s", fromCmyk ? "CMYK" : "RGB",
                                      channels, depth, version == 1 ? "PSD" : "PSB")
                            << fromCmyk << channels << depth << version;
                    }
                }
            }
        }
    }
    void inkedDocumentsAreNeverWhite() {
        QFETCH(bool, fromCmyk);
        QFETCH(int, channels);
        QFETCH(int, depth);
        QFETCH(int, version);
        psd::Document document =
            Painted(psd::ColorMode::Multichannel, depth, channels, 24, 16, version);
        QByteArray display = DisplayInfo();
        for (int c = 0; c < channels; ++c) {
            display += fromCmyk ? SpotInk(2, kProcessInks[c], 0) : SpotInk(0, kRgbInks[c], 0);
        }
        document.resources.push_back({1077, display});
        QTemporaryDir dir;
        const Jpeg jpeg = Convert(Write(dir.path(), document, "m.psd"));
        QVERIFY(jpeg.read);
        QCOMPARE(jpeg.components, 3);
        // The painted picture has full ink in each channel somewhere: there
        // that ink's colour shows, with one component (at least) far below white.
        const uint8_t darkest = *std::min_element(jpeg.pixels.begin(), jpeg.pixels.end());
        QVERIFY2(darkest < 64, qPrintable(QString::number(darkest)));
        qsizetype paper = 0;
        for (size_t i = 0; i + 2 < jpeg.pixels.size(); i += 3) {
            paper +=
                jpeg.pixels[i] >= 250 && jpeg.pixels[i + 1] >= 250 && jpeg.pixels[i + 2] >= 250;
        }
        QVERIFY2(paper < qsizetype(jpeg.pixels.size() / 3) / 2, qPrintable(QString::number(paper)));
    }

    // The same for the corpus's Multichannel and Duotone documents.
    void corpusInkedDocumentsAreNeverWhite_data() {
        QTest::addColumn<QString>("path");
        const QString folder = CorpusFolder();
        QFile manifest(folder + QStringLiteral("/manifest.tsv"));
        if (folder.isEmpty() || !manifest.open(QIODevice::ReadOnly)) {
            QSKIP("the corpus does not lie beside the project");
        }
        const QStringList header = QString::fromUtf8(manifest.readLine()).trimmed().split('\t');
        const auto mode = header.indexOf(QLatin1String("mode"));
        const auto suspect = header.indexOf(QLatin1String("suspect"));
        while (!manifest.atEnd()) {
            const QStringList cells = QString::fromUtf8(manifest.readLine()).chopped(1).split('\t');
            if (cells.size() == header.size() && cells[suspect].isEmpty() &&
                (cells[mode] == QLatin1String("Multichannel") ||
                 cells[mode] == QLatin1String("Duotone"))) {
                QTest::newRow(qPrintable(cells[0])) << folder + '/' + cells[0];
            }
        }
    }
    void corpusInkedDocumentsAreNeverWhite() {
        QFETCH(QString, path);
        std::unique_ptr<engine::PsdDocument> document;
        try {
            document = engine::OpenDocument(Native(path));
        } catch (const engine::FormatError& error) {
            QSKIP(error.message.c_str());
        }
        if (!HoldsInk(*document)) {
            QSKIP("no ink in this document");
        }
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("c.jpg"));
        engine::WriteJpeg(*document, Native(target), engine::JpegOptions{});
        const Jpeg jpeg = jpegfile::Read(target);
        QVERIFY(jpeg.read);
        QVERIFY(*std::min_element(jpeg.pixels.begin(), jpeg.pixels.end()) < 250);
    }

    // A Multichannel document made from a CMYK one looks like it. Its
    // separations are those of an RGB picture through the standard CMYK
    // profile, plus patches of each process ink alone. A single full ink on
    // paper is exactly that ink's colour, so the patches must match; the
    // mixed inks follow a model of inks on paper without dot gain, which
    // departs from the profile's measured mixtures (about 19 to 24 dB for
    // such pictures), while a white page is about 3 dB and the first channel
    // as gray about 12 dB: 17 dB tells them apart.
    void cmykMadeMultichannelLooksLikeCmyk_data() {
        QTest::addColumn<int>("depth");
        QTest::newRow("8 bits") << 8;
        QTest::newRow("16 bits") << 16;
    }
    void cmykMadeMultichannelLooksLikeCmyk() {
        QFETCH(int, depth);
        const int width = 48;
        const int height = 32;
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHPROFILE cmyk = cmsOpenProfileFromFile(engine::kDefaultCmykProfile, "r");
        QVERIFY(cmyk != nullptr);
        cmsHTRANSFORM separate =
            cmsCreateTransform(srgb, TYPE_RGB_8, cmyk, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
        cmsCloseProfile(srgb);
        cmsCloseProfile(cmyk);
        psd::Document document;
        document.mode = psd::ColorMode::CMYK;
        document.depth = depth;
        document.width = width;
        document.height = height;
        document.planes.assign(4, QByteArray());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t ink[4] = {0, 0, 0, 0};
                if (y < 4) {
                    // Paper, then each ink alone at full strength.
                    const int patch = x * 5 / width;
                    if (patch > 0) {
                        ink[patch - 1] = 255;
                    }
                } else {
                    const uint8_t rgb[3] = {uint8_t(x * 255 / (width - 1)),
                                            uint8_t(y * 255 / (height - 1)),
                                            uint8_t(255 - (x + y) * 255 / (width + height - 2))};
                    cmsDoTransform(separate, rgb, ink, 1);
                }
                for (int c = 0; c < 4; ++c) {
                    // Stored with the full value meaning no ink.
                    if (depth == 8) {
                        document.planes[size_t(c)].append(char(255 - ink[c]));
                    } else {
                        Put16(document.planes[size_t(c)], uint16_t((255 - ink[c]) * 257));
                    }
                }
            }
        }
        cmsDeleteTransform(separate);
        QTemporaryDir dir;
        const std::vector<uint8_t> asCmyk = Decode(Write(dir.path(), document, "cmyk.psd"));
        document.mode = psd::ColorMode::Multichannel;
        QByteArray display = DisplayInfo();
        for (const auto& ink : kProcessInks) {
            display += SpotInk(2, ink, 0);
        }
        document.resources.push_back({1077, display});
        const std::vector<uint8_t> asInks = Decode(Write(dir.path(), document, "inks.psd"));
        QCOMPARE(asInks.size(), asCmyk.size());
        const size_t patches = size_t(width) * 4 * 3;
        const std::vector<uint8_t> inkPatches(asInks.begin(), asInks.begin() + patches);
        const std::vector<uint8_t> cmykPatches(asCmyk.begin(), asCmyk.begin() + patches);
        QVERIFY2(LargestDifference(inkPatches, cmykPatches) <= 1,
                 qPrintable(QString::number(LargestDifference(inkPatches, cmykPatches))));
        const double psnr = Psnr(asInks, asCmyk);
        QVERIFY2(psnr >= 17.0, qPrintable(QStringLiteral("%1 dB").arg(psnr)));
    }

    // Gray documents become one-component JPEGs that look as the former
    // three-component ones did; the others stay three-component.
    void grayDocumentsGiveGrayJpegs_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("channels");
        QTest::addColumn<double>("profileGamma");  // 0: none embedded
        QTest::addColumn<int>("components");
        using M = psd::ColorMode;
        QTest::newRow("Grayscale 8") << int(M::Grayscale) << 8 << 0 << 0.0 << 1;
        QTest::newRow("Grayscale 16") << int(M::Grayscale) << 16 << 0 << 0.0 << 1;
        QTest::newRow("Grayscale 32") << int(M::Grayscale) << 32 << 0 << 0.0 << 1;
        QTest::newRow("Grayscale 8, gamma 1.8 profile") << int(M::Grayscale) << 8 << 0 << 1.8 << 1;
        QTest::newRow("Grayscale 16, gamma 1.0 profile")
            << int(M::Grayscale) << 16 << 0 << 1.0 << 1;
        QTest::newRow("Bitmap") << int(M::Bitmap) << 1 << 0 << 0.0 << 1;
        QTest::newRow("Duotone 8") << int(M::Duotone) << 8 << 0 << 0.0 << 1;
        QTest::newRow("Multichannel without inks") << int(M::Multichannel) << 8 << 2 << 0.0 << 1;
        QTest::newRow("RGB 8") << int(M::RGB) << 8 << 0 << 0.0 << 3;
        QTest::newRow("CMYK 8") << int(M::CMYK) << 8 << 0 << 0.0 << 3;
    }
    void grayDocumentsGiveGrayJpegs() {
        QFETCH(int, mode);
        QFETCH(int, depth);
        QFETCH(int, channels);
        QFETCH(double, profileGamma);
        QFETCH(int, components);
        psd::Document document =
            Painted(static_cast<psd::ColorMode>(mode), depth, channels, 40, 24);
        QByteArray profile;
        if (profileGamma > 0) {
            profile = ProfileBytes(GammaGray(profileGamma));
            document.resources.push_back({1039, profile});
        }
        QTemporaryDir dir;
        const QString source = Write(dir.path(), document, "g.psd");
        const Jpeg jpeg = Convert(source);
        QVERIFY(jpeg.read);
        QCOMPARE(jpeg.components, components);
        QCOMPARE(jpeg.space, components == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
        if (components == 1) {
            // The encoder's rounding at quality 100 is a level or two.
            const int difference = LargestDifference(jpeg.pixels, FormerGray(document, profile));
            QVERIFY2(difference <= 2, qPrintable(QString::number(difference)));
            // The comparisons' decode still gives three equal components.
            const std::vector<uint8_t> rgb = Decode(source);
            for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
                QVERIFY(rgb[i] == rgb[i + 1] && rgb[i] == rgb[i + 2]);
            }
        }
    }

    // The embedded profile describes the JPEG's colours: for a gray JPEG a
    // gray profile of sRGB's tone curve, which shows each level as the same
    // level of sRGB gray; for an RGB one sRGB.
    void embeddedProfileMatchesTheJpeg_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("space");
        QTest::newRow("Grayscale") << int(psd::ColorMode::Grayscale) << int(cmsSigGrayData);
        QTest::newRow("Bitmap") << int(psd::ColorMode::Bitmap) << int(cmsSigGrayData);
        QTest::newRow("RGB") << int(psd::ColorMode::RGB) << int(cmsSigRgbData);
    }
    void embeddedProfileMatchesTheJpeg() {
        QFETCH(int, mode);
        QFETCH(int, space);
        const auto colorMode = static_cast<psd::ColorMode>(mode);
        QTemporaryDir dir;
        const Jpeg jpeg =
            Convert(Write(dir.path(),
                          Painted(colorMode, colorMode == psd::ColorMode::Bitmap ? 1 : 8, 0, 16, 8),
                          "p.psd"),
                    true);
        QVERIFY(!jpeg.profile.empty());
        cmsHPROFILE profile =
            cmsOpenProfileFromMem(jpeg.profile.data(), cmsUInt32Number(jpeg.profile.size()));
        QVERIFY(profile != nullptr);
        QCOMPARE(int(cmsGetColorSpace(profile)), space);
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        const bool gray = space == int(cmsSigGrayData);
        cmsHTRANSFORM transform = cmsCreateTransform(profile, gray ? TYPE_GRAY_8 : TYPE_RGB_8, srgb,
                                                     TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
        QVERIFY(transform != nullptr);
        for (int level = 0; level < 256; level += 5) {
            const uint8_t in[3] = {uint8_t(level), uint8_t(level), uint8_t(level)};
            uint8_t out[3];
            cmsDoTransform(transform, in, out, 1);
            for (const uint8_t v : out) {
                QVERIFY2(std::abs(int(v) - level) <= 1, qPrintable(QString::number(level)));
            }
        }
        cmsDeleteTransform(transform);
        cmsCloseProfile(srgb);
        cmsCloseProfile(profile);
        // Without embedding, no profile.
        QVERIFY(
            Convert(Write(dir.path(),
                          Painted(colorMode, colorMode == psd::ColorMode::Bitmap ? 1 : 8, 0, 16, 8),
                          "q.psd"))
                .profile.empty());
    }

    // Resource 1005 holds pixels per inch as 16.16 fixed point, whatever
    // unit Photoshop shows: a document of 118.11 pixels per centimetre
    // stores 299.99997 (0x012BFFFE, as real files do) with unit 2.
    void resolutionBecomesTheDensity_data() {
        QTest::addColumn<bool>("stated");
        QTest::addColumn<uint32_t>("horizontal");
        QTest::addColumn<uint32_t>("vertical");
        QTest::addColumn<int>("unit");  // 1 inches, 2 centimetres
        QTest::addColumn<int>("wantUnit");
        QTest::addColumn<int>("wantX");
        QTest::addColumn<int>("wantY");
        QTest::newRow("none") << false << 0u << 0u << 1 << 0 << 1 << 1;
        QTest::newRow("300 dpi") << true << (300u << 16) << (300u << 16) << 1 << 1 << 300 << 300;
        QTest::newRow("72 dpi") << true << (72u << 16) << (72u << 16) << 1 << 1 << 72 << 72;
        QTest::newRow("118.11 per cm")
            << true << 0x012BFFFEu << 0x012BFFFEu << 2 << 1 << 300 << 300;
        QTest::newRow("unequal") << true << (300u << 16) << (150u << 16 | 0x8000u) << 1 << 1 << 300
                                 << 151;
        QTest::newRow("beyond JFIF") << true << 0xFFFFFFFFu << 1u << 1 << 1 << 65535 << 1;
    }
    void resolutionBecomesTheDensity() {
        QFETCH(bool, stated);
        QFETCH(uint32_t, horizontal);
        QFETCH(uint32_t, vertical);
        QFETCH(int, unit);
        QFETCH(int, wantUnit);
        QFETCH(int, wantX);
        QFETCH(int, wantY);
        psd::Document document = Painted(psd::ColorMode::RGB, 8, 0, 8, 8);
        if (stated) {
            QByteArray info;
            Put32(info, horizontal);
            Put16(info, uint16_t(unit));
            Put16(info, uint16_t(unit));
            Put32(info, vertical);
            Put16(info, uint16_t(unit));
            Put16(info, uint16_t(unit));
            document.resources.push_back({1005, info});
        }
        QTemporaryDir dir;
        const Jpeg jpeg = Convert(Write(dir.path(), document, "r.psd"));
        QVERIFY(jpeg.read && jpeg.jfif);
        QCOMPARE(jpeg.densityUnit, wantUnit);
        QCOMPARE(jpeg.xDensity, wantX);
        QCOMPARE(jpeg.yDensity, wantY);
    }

    // An embedded profile that opens but cannot be used, for its colour
    // space or a tag that cannot be read, is set aside for the mode's
    // standard profile, as a missing one is: the colours are those of the
    // same document without a profile.
    void unusableProfilesGiveTheStandardOne_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("profile");
        using M = psd::ColorMode;
        const QByteArray rgb = ProfileBytes(cmsCreate_sRGBProfile());
        QTest::newRow("RGB profile in a CMYK document") << int(M::CMYK) << rgb;
        QByteArray rgbSaysCmyk = rgb;
        rgbSaysCmyk.replace(16, 4, "CMYK");
        QTest::newRow("RGB profile that says CMYK") << int(M::CMYK) << rgbSaysCmyk;
        QFile standard(QString::fromLatin1(engine::kDefaultCmykProfile));
        if (standard.open(QIODevice::ReadOnly)) {
            QByteArray cmyk = standard.readAll();
            BreakTag(cmyk, "A2B0");
            QTest::newRow("CMYK profile, its tables broken") << int(M::CMYK) << cmyk;
        }
        QByteArray gray = ProfileBytes(GammaGray(1.8));
        BreakTag(gray, "kTRC");
        QTest::newRow("gray profile, its curve broken") << int(M::Grayscale) << gray;
        QByteArray grayWithoutCurve = ProfileBytes(GammaGray(1.8));
        BreakTag(grayWithoutCurve, "kTRC", true);
        QTest::newRow("gray profile without its curve") << int(M::Grayscale) << grayWithoutCurve;
        QTest::newRow("Lab profile in a gray document")
            << int(M::Grayscale) << ProfileBytes(cmsCreateLab4Profile(nullptr));
        QTest::newRow("RGB profile that says gray")
            << int(M::Grayscale) << QByteArray(rgb).replace(16, 4, "GRAY");
    }
    void unusableProfilesGiveTheStandardOne() {
        QFETCH(int, mode);
        QFETCH(QByteArray, profile);
        for (const int depth : {8, 16}) {
            psd::Document plain = Painted(static_cast<psd::ColorMode>(mode), depth, 0, 12, 6);
            psd::Document document = plain;
            document.resources.push_back({1039, profile});
            QTemporaryDir dir;
            std::vector<uint8_t> ours;
            try {
                ours = Decode(Write(dir.path(), document, "p.psd"));
            } catch (const engine::FormatError& error) {
                QFAIL(error.message.c_str());
            }
            QCOMPARE(ours, Decode(Write(dir.path(), plain, "plain.psd")));
        }
    }
};

QTEST_MAIN(EngineColorTest)
#include "tst_engine_color.moc"
