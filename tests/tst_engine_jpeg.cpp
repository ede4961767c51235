// The JPEG writer's strips: a picture encoded in strips side by side is the
// file one encoder writes with the same restart interval, byte for byte, and
// decodes to the pixels of today's single scan; its restart markers run in
// sequence; and a strip's failure fails the whole JPEG, leaving nothing.
#include "Engine.h"
#include "FileSizeLimit.h"
#include "JpegFile.h"
#include "JpegWriter.h"
#include "PsdWriter.h"
#include "RgbRows.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <vector>

namespace {

struct Written {
    bool ok = false;
    std::string error;
    QByteArray bytes;
};

QString Write(const QString& folder, const psd::Document& document, const QString& name) {
    const QString path = folder + QLatin1Char('/') + name;
    if (!psd::WriteFile(document, path)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Our writer's file for the document at path with these settings.
Written Encode(const QString& path, const QString& into, const engine::EncodeSettings& settings) {
    const auto document = engine::OpenDocument(QFile::encodeName(path).toStdString());
    engine::RgbRows colors(*document, engine::kDefaultCmykProfile);
    engine::CompositeRows rows(*document, colors.channels());
    Written written;
    std::FILE* out = std::fopen(QFile::encodeName(into).constData(), "wb");
    if (out == nullptr) {
        return written;
    }
    int systemError = 0;
    written.ok =
        engine::EncodeJpeg(out, *document, rows, colors, settings, written.error, systemError);
    written.ok = std::fclose(out) == 0 && written.ok;
    written.bytes = ReadAll(into);
    return written;
}

// The same picture as one libjpeg encoder writes it on its own, a restart
// marker every restartRows rows of MCUs (0: none).
QByteArray Reference(const QString& path, const engine::EncodeSettings& settings, int restartRows) {
    const auto document = engine::OpenDocument(QFile::encodeName(path).toStdString());
    std::vector<uint8_t> pixels;
    engine::DecodeComposite(*document, [&](const uint8_t* row) {
        pixels.insert(pixels.end(), row, row + size_t(document->width) * 3);
    });
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &memory, &size);
    info.image_width = document->width;
    info.image_height = document->height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, settings.quality, TRUE);
    if (!settings.subsample) {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    info.restart_in_rows = restartRows;
    jpeg_start_compress(&info, TRUE);
    for (const engine::Segment& segment : settings.metadata) {
        jpeg_write_marker(&info, segment.marker, segment.bytes.data(),
                          unsigned(segment.bytes.size()));
    }
    jpeg_write_icc_profile(&info, settings.profile.data(), unsigned(settings.profile.size()));
    for (uint32_t y = 0; y < document->height; ++y) {
        JSAMPROW row = pixels.data() + size_t(y) * document->width * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray bytes(reinterpret_cast<const char*>(memory), qsizetype(size));
    std::free(memory);
    return bytes;
}

// The restart interval the file states (0 for none) and its restart
// markers' numbers in order, from the scan on.
struct Restarts {
    int interval = 0;
    std::vector<int> numbers;
};

Restarts RestartsOf(const QByteArray& jpeg) {
    Restarts found;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xff) {
        const uchar marker = uchar(jpeg[at + 1]);
        const int length = uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]);
        if (marker == 0xdd) {
            found.interval = uchar(jpeg[at + 4]) << 8 | uchar(jpeg[at + 5]);
        }
        at += 2 + length;
        if (marker == 0xda) {
            break;
        }
    }
    for (; at + 1 < jpeg.size(); ++at) {
        const uchar next = uchar(jpeg[at + 1]);
        if (uchar(jpeg[at]) == 0xff && next >= 0xd0 && next <= 0xd7) {
            found.numbers.push_back(next - 0xd0);
        }
    }
    return found;
}

// ImageMagick's decode of a JPEG as PPM pixels; empty when it is not here.
std::vector<uint8_t> MagickPixels(const QString& jpeg) {
    if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty()) {
        return {};
    }
    const QString ppm = jpeg + QStringLiteral(".ppm");
    if (std::system(("convert '" + QFile::encodeName(jpeg) + "' '" + QFile::encodeName(ppm) + "'")
                        .constData()) != 0) {
        return {};
    }
    const QByteArray bytes = ReadAll(ppm);
    // "P6\nW H\n255\n": the pixels follow the fourth whitespace.
    qsizetype at = 0;
    for (int fields = 0; fields < 4 && at < bytes.size(); ++at) {
        if (bytes[at] == ' ' || bytes[at] == '\n') {
            ++fields;
        }
    }
    return std::vector<uint8_t>(bytes.begin() + at, bytes.end());
}

psd::Document Picture(psd::ColorMode mode, int depth, int width, int height) {
    psd::Document document;
    document.mode = mode;
    document.depth = depth;
    document.width = width;
    document.height = height;
    document.compression = psd::Compression::RLE;
    psd::PaintTestPicture(document);
    return document;
}

}  // namespace

class EngineJpegTest : public QObject {
    Q_OBJECT

private slots:
    void stripsAreOneEncodersFileWithTheirRestartInterval_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("subsample");
        QTest::addColumn<int>("stripRows");  // as asked
        QTest::addColumn<int>("mcuRows");    // a strip's, as the writer rounds it
        QTest::addColumn<int>("threads");
        const int rgb = int(psd::ColorMode::RGB);
        // Eleven strips or more run the restart markers past RST7.
        QTest::newRow("4:4:4, whole MCUs") << rgb << 8 << 200 << 96 << false << 8 << 1 << 3;
        QTest::newRow("4:4:4, a ragged last MCU row")
            << rgb << 8 << 203 << 101 << false << 16 << 2 << 3;
        QTest::newRow("4:2:0, whole MCUs") << rgb << 8 << 200 << 176 << true << 16 << 1 << 2;
        QTest::newRow("4:2:0, ragged on both sides")
            << rgb << 8 << 197 << 149 << true << 20 << 2 << 4;
        QTest::newRow("one strip") << rgb << 8 << 120 << 40 << true << 64 << 4 << 2;
        // Converted by the encoders' threads, from copies of the samples.
        QTest::newRow("CMYK through its profile")
            << int(psd::ColorMode::CMYK) << 8 << 150 << 77 << false << 8 << 1 << 3;
        QTest::newRow("RGB 16-bit") << rgb << 16 << 150 << 77 << true << 16 << 1 << 3;
    }
    void stripsAreOneEncodersFileWithTheirRestartInterval() {
        QFETCH(int, mode);
        QFETCH(int, depth);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, subsample);
        QFETCH(int, stripRows);
        QFETCH(int, mcuRows);
        QFETCH(int, threads);
        QTemporaryDir dir;
        const QString path =
            Write(dir.path(), Picture(psd::ColorMode(mode), depth, width, height), "p.psd");
        engine::EncodeSettings settings;
        settings.quality = 90;
        settings.subsample = subsample;
        settings.metadata = {{0xfe, {'s', 't', 'r', 'i', 'p', 's'}}};
        settings.profile = engine::OutputProfile(3);
        settings.threads = threads;
        settings.stripRows = uint32_t(stripRows);
        const Written strips = Encode(path, dir.filePath("strips.jpg"), settings);
        QVERIFY2(strips.ok, strips.error.c_str());

        // Byte for byte the single encoder's, headers and all.
        QCOMPARE(strips.bytes, Reference(path, settings, mcuRows));

        const int mcu = subsample ? 16 : 8;
        const int strip = mcuRows * mcu;
        const Restarts restarts = RestartsOf(strips.bytes);
        QCOMPARE(restarts.interval, (width + mcu - 1) / mcu * mcuRows);
        std::vector<int> expected;
        for (int s = 1; s < (height + strip - 1) / strip; ++s) {
            expected.push_back((s - 1) % 8);
        }
        QCOMPARE(restarts.numbers, expected);

        // And decoded, today's pixels: one encoder, one scan, no restarts.
        settings.threads = 1;
        const Written today = Encode(path, dir.filePath("today.jpg"), settings);
        QVERIFY(today.ok);
        QVERIFY(RestartsOf(today.bytes).numbers.empty());
        const jpegfile::Jpeg ours = jpegfile::Read(dir.filePath("strips.jpg"));
        const jpegfile::Jpeg theirs = jpegfile::Read(dir.filePath("today.jpg"));
        QVERIFY(ours.read && theirs.read);
        QCOMPARE(ours.height, height);
        QVERIFY(ours.pixels == theirs.pixels);
        const std::vector<uint8_t> magick = MagickPixels(dir.filePath("strips.jpg"));
        if (!magick.empty()) {
            QVERIFY(magick == MagickPixels(dir.filePath("today.jpg")));
        }
    }

    // Through the engine's face: a picture of a megapixel or more goes in
    // strips when threads allow, and costs next to nothing in size.
    void aLargePictureIsWrittenInStrips() {
        QTemporaryDir dir;
        const QString path =
            Write(dir.path(), Picture(psd::ColorMode::RGB, 8, 1100, 1000), "large.psd");
        const auto document = engine::OpenDocument(QFile::encodeName(path).toStdString());
        engine::JpegOptions options;
        options.threads = 1;
        engine::WriteJpeg(*document, QFile::encodeName(dir.filePath("one.jpg")).toStdString(),
                          options);
        options.threads = 3;
        engine::WriteJpeg(*document, QFile::encodeName(dir.filePath("three.jpg")).toStdString(),
                          options);
        const QByteArray one = ReadAll(dir.filePath("one.jpg"));
        const QByteArray three = ReadAll(dir.filePath("three.jpg"));
        QVERIFY(RestartsOf(one).numbers.empty());
        QVERIFY(RestartsOf(three).numbers.size() >= 3 * 4 - 1);
        QVERIFY2(three.size() * 1000 <= one.size() * 1005,
                 qPrintable(QStringLiteral("%1 > %2").arg(three.size()).arg(one.size())));
        QVERIFY(jpegfile::Read(dir.filePath("one.jpg")).pixels ==
                jpegfile::Read(dir.filePath("three.jpg")).pixels);
    }

    // Whatever fails while the strips are in flight, a write or the
    // decoding ahead of them, fails the whole JPEG and leaves nothing.
    void aFailureInAStripLeavesNoJpeg_data() {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("the disk fills up") << true;
        QTest::newRow("the document is cut short") << false;
    }
    void aFailureInAStripLeavesNoJpeg() {
        QFETCH(bool, fullDisk);
        QTemporaryDir dir;
        psd::Document picture = Picture(psd::ColorMode::RGB, 8, 1200, 1000);
        picture.compression = psd::Compression::Raw;
        const QString path = Write(dir.path(), picture, "large.psd");
        const auto document = engine::OpenDocument(QFile::encodeName(path).toStdString());
        if (!fullDisk) {
            // The last channel loses its last two hundred rows.
            QVERIFY(QFile::resize(path, QFileInfo(path).size() - 1200 * 200));
        }
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
        engine::JpegOptions options;
        options.threads = 4;
        std::string failure;
        {
            const jopalite::testing::FileSizeLimit limit(fullDisk ? 20000 : RLIM_INFINITY);
            QVERIFY(limit.ok());
            try {
                engine::WriteJpeg(*document,
                                  QFile::encodeName(dir.filePath("out/large.jpg")).toStdString(),
                                  options);
            } catch (const engine::WriteFailure& error) {
                failure = "write: " + error.message;
            } catch (const engine::FormatError& error) {
                failure = "format: " + error.message;
            }
        }
        QVERIFY2(failure.rfind(fullDisk ? "write: " : "format: ", 0) == 0, failure.c_str());
        QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A stream that refuses every byte: the strips' own writes fail, not
    // only the flush after them.
    void aFailingStreamFailsTheEncoding() {
        QTemporaryDir dir;
        const QString path = Write(dir.path(), Picture(psd::ColorMode::RGB, 8, 300, 200), "p.psd");
        engine::EncodeSettings settings;
        settings.threads = 2;
        settings.stripRows = 16;
        const auto document = engine::OpenDocument(QFile::encodeName(path).toStdString());
        engine::RgbRows colors(*document, engine::kDefaultCmykProfile);
        engine::CompositeRows rows(*document, colors.channels());
        std::FILE* out = std::fopen(QFile::encodeName(dir.filePath("p.jpg")).constData(), "wb");
        QVERIFY(out != nullptr);
        std::setvbuf(out, nullptr, _IONBF, 0);
        // Reading only: every write fails.
        std::FILE* readOnly = std::freopen(nullptr, "rb", out);
        QVERIFY(readOnly != nullptr);
        std::string error;
        int systemError = 0;
        QVERIFY(
            !engine::EncodeJpeg(readOnly, *document, rows, colors, settings, error, systemError));
        QVERIFY(systemError != 0);
        QVERIFY(!error.empty());
        std::fclose(readOnly);
    }
};

QTEST_MAIN(EngineJpegTest)
#include "tst_engine_jpeg.moc"
