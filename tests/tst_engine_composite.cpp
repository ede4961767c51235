// The composite's rows as our own engine reads them from the file: every
// compression hands out exactly the stored rows of the channels asked for,
// documents with many channels (saved selections) are taken as far as their
// data holds them, a ZIP composite is inflated a row at a time in bounded
// memory, and only a regular file is read.
#include "Engine.h"
#include "PsdWriter.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>

#if defined(__SANITIZE_ADDRESS__)
#define JOPALITE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JOPALITE_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString Write(const QString& folder, const psd::Document& document, const QString& name) {
    const QString path = folder + QLatin1Char('/') + name;
    if (!psd::WriteFile(document, path)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

// Noise that differs from channel to channel, so that a row handed out for
// the wrong channel, plane or row cannot pass for the right one (and that
// deflate cannot shrink, so a cut in the compressed data falls where its
// share of the planes says).
psd::Document Noise(psd::ColorMode mode, int depth, psd::Compression compression, int channels,
                    int width, int height, int version = 1) {
    psd::Document document;
    document.version = version;
    document.mode = mode;
    document.depth = depth;
    document.width = width;
    document.height = height;
    document.compression = compression;
    const int size = psd::RowBytes(document) * height;
    for (int c = 0; c < channels; ++c) {
        QByteArray plane(size, '\0');
        uint32_t state = 2654435761u * uint32_t(c + 1);
        for (int i = 0; i < size; ++i) {
            state = state * 1664525u + 1013904223u;
            plane[i] = static_cast<char>(state >> 24);
        }
        document.planes.push_back(plane);
    }
    return document;
}

std::vector<uint8_t> Decode(const QString& path) {
    const auto document = engine::OpenDocument(Native(path));
    std::vector<uint8_t> rgb;
    engine::DecodeComposite(*document, [&](const uint8_t* row) {
        rgb.insert(rgb.end(), row, row + size_t(document->width) * 3);
    });
    return rgb;
}

QString Failure(const QString& path) {
    try {
        Decode(path);
    } catch (const engine::FormatError& error) {
        return QString::fromStdString(error.message);
    }
    return QString();
}

// Where the composite's data starts, after its compression code, in what
// psd::Encode makes of the document.
int CompositeStart(const psd::Document& document) {
    psd::Document empty = document;
    empty.compression = psd::Compression::Raw;
    for (QByteArray& plane : empty.planes) {
        plane.clear();
    }
    return int(psd::Encode(empty).size());
}

// The virtual memory this process may still take is limited while it lives.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t more) {
        ok_ = ::getrlimit(RLIMIT_AS, &before_) == 0;
        std::ifstream status("/proc/self/status");
        std::string line;
        rlim_t now = 0;
        while (std::getline(status, line)) {
            if (line.rfind("VmSize:", 0) == 0) {
                now = rlim_t(std::stoull(line.substr(7))) * 1024;
            }
        }
        rlimit limited = before_;
        limited.rlim_cur = now + more;
        ok_ = ok_ && now > 0 && ::setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &before_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit before_{};
    bool ok_ = false;
};

// Runs work on a thread of its own; false when it has not returned within
// ten seconds (a read that waits for a writer), after which the FIFO at
// path gets a writer so that the thread can end.
template <typename Work>
bool ReturnsPromptly(Work work, const QString& fifo) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        done.get();
        return true;
    }
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
        ::close(writer);
    }
    done.wait();
    return false;
}

}  // namespace

class EngineCompositeTest : public QObject {
    Q_OBJECT

private slots:
    // Each compression at each depth, with planes small enough to be kept
    // whole and large enough to be inflated a row at a time: the rows handed
    // out are the stored rows of the channels listed, in the order listed,
    // saved selections and a channel listed twice among them.
    void rowsAreTheStoredRowsOfTheChannelsListed_data() {
        QTest::addColumn<int>("compression");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("version");
        const char* names[] = {"raw", "RLE", "ZIP", "ZIP predicted"};
        for (int compression = 0; compression < 4; ++compression) {
            for (const int depth : {1, 8, 16, 32}) {
                // Whether 1-bit rows are stored predicted is not known.
                if (depth == 1 && compression == int(psd::Compression::ZipPredicted)) {
                    continue;
                }
                // 13 x 240 is kept whole; 300 x 240 (from 8 bits on) is not.
                for (const int width : {13, 300}) {
                    QTest::addRow("%s, %d bits, %d wide", names[compression], depth, width)
                        << compression << depth << width << 1;
                }
            }
            QTest::addRow("%s, 16 bits, PSB", names[compression]) << compression << 16 << 300 << 2;
        }
    }
    void rowsAreTheStoredRowsOfTheChannelsListed() {
        QFETCH(int, compression);
        QFETCH(int, depth);
        QFETCH(int, width);
        QFETCH(int, version);
        QTemporaryDir dir;
        const psd::Document stored =
            Noise(depth == 1 ? psd::ColorMode::Bitmap : psd::ColorMode::RGB, depth,
                  static_cast<psd::Compression>(compression), 8, width, 240, version);
        const engine::PsdDocument document =
            engine::ReadPsdDocument(Native(Write(dir.path(), stored, QStringLiteral("d.psd"))));
        const size_t rowBytes = size_t(psd::RowBytes(stored));
        for (const std::vector<int>& listed :
             {std::vector<int>{0, 1, 2}, std::vector<int>{6, 0, 6, 3}, std::vector<int>{7}}) {
            engine::CompositeRows rows(document, listed);
            for (int y = 0; y < stored.height; ++y) {
                rows.next();
                for (size_t i = 0; i < listed.size(); ++i) {
                    const char* want =
                        stored.planes[size_t(listed[i])].constData() + rowBytes * size_t(y);
                    QVERIFY2(
                        std::memcmp(rows.rowOf(i), want, rowBytes) == 0,
                        qPrintable(QStringLiteral("channel %1, row %2").arg(listed[i]).arg(y)));
                }
            }
        }
    }

    // Photoshop saves 57 channels (colour, transparency and 53 saved
    // selections), and more are possible: they change nothing of the
    // picture, and the display information of every extra channel is kept.
    void manyChannelsAreTaken_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("compression");
        QTest::newRow("57, RLE") << 57 << int(psd::Compression::RLE);
        QTest::newRow("57, ZIP predicted") << 57 << int(psd::Compression::ZipPredicted);
        QTest::newRow("300, raw") << 300 << int(psd::Compression::Raw);
    }
    void manyChannelsAreTaken() {
        QFETCH(int, channels);
        QFETCH(int, compression);
        QTemporaryDir dir;
        psd::Document document = Noise(psd::ColorMode::RGB, 8,
                                       static_cast<psd::Compression>(compression), channels, 13, 7);
        document.layerCount = -1;  // the fourth channel is the transparency
        QByteArray display("\0\0\0\1", 4);
        for (int extra = 0; extra < channels - 3; ++extra) {
            const char entry[13] = {
                0, 0, char(extra >> 8), char(extra & 0xff), 0, 0, 0, 0, 0, 0, 0, 50, 0};
            display.append(entry, 13);
        }
        document.resources.push_back({1077, display});
        const QString path = Write(dir.path(), document, QStringLiteral("many.psd"));
        const engine::PsdDocument read = engine::ReadPsdDocument(Native(path));
        QCOMPARE(read.channels, channels);
        QCOMPARE(int(read.channelDisplay.size()), channels - 3);
        QCOMPARE(int(read.channelDisplay.back().color[0]), channels - 4);
        psd::Document four = document;
        four.planes.resize(4);
        four.resources.clear();
        QCOMPARE(Decode(path), Decode(Write(dir.path(), four, QStringLiteral("four.psd"))));
    }

    // A header that states more channels than the data holds is refused,
    // saying so, whatever the compression.
    void moreChannelsThanTheDataHolds_data() {
        QTest::addColumn<int>("compression");
        QTest::addColumn<int>("stated");
        QTest::addColumn<QString>("message");
        QTest::newRow("raw, one plane missing")
            << int(psd::Compression::Raw) << 57 << "the file ends inside its pixels (57 channels";
        QTest::newRow("RLE, no room for the row lengths")
            << int(psd::Compression::RLE) << 48879 << "inside its row lengths (48879 channels";
        QTest::newRow("ZIP, too little data")
            << int(psd::Compression::Zip) << 65535 << "too little compressed data for its 65535";
    }
    void moreChannelsThanTheDataHolds() {
        QFETCH(int, compression);
        QFETCH(int, stated);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const psd::Document document =
            Noise(psd::ColorMode::RGB, 8, static_cast<psd::Compression>(compression), 56, 200, 150);
        QByteArray bytes = psd::Encode(document);
        bytes[12] = char(stated >> 8);
        bytes[13] = char(stated & 0xff);
        const QString path = dir.filePath(QStringLiteral("short.psd"));
        WriteBytes(path, bytes);
        const QString failure = Failure(path);
        QVERIFY2(failure.contains(QStringLiteral("cut short")) && failure.contains(message),
                 qPrintable(failure));
    }

    // ZIP data that is damaged or cut short where a channel the picture
    // needs lies is refused with a message. Cut short in a saved selection
    // after the channels the picture needs, the document converts: those
    // channels are never inflated.
    void zipDataCutOrDamaged_data() {
        QTest::addColumn<int>("compression");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("converts");
        for (const int compression :
             {int(psd::Compression::Zip), int(psd::Compression::ZipPredicted)}) {
            for (const int width : {13, 300}) {
                const char* kind = compression == int(psd::Compression::Zip) ? "ZIP" : "predicted";
                QTest::addRow("%s %d wide, cut in the second channel", kind, width)
                    << compression << width << "cut 0.2" << false;
                QTest::addRow("%s %d wide, cut in a selection after the colour", kind, width)
                    << compression << width << "cut 0.7" << true;
                QTest::addRow("%s %d wide, damaged", kind, width)
                    << compression << width << "damage" << false;
                QTest::addRow("%s %d wide, junk", kind, width)
                    << compression << width << "junk" << false;
            }
        }
    }
    void zipDataCutOrDamaged() {
        QFETCH(int, compression);
        QFETCH(int, width);
        QFETCH(QString, fault);
        QFETCH(bool, converts);
        QTemporaryDir dir;
        // RGB and five saved selections: the picture needs the first three.
        // 13 x 120 is kept whole; 300 x 120 is not.
        psd::Document document = Noise(psd::ColorMode::RGB, 16,
                                       static_cast<psd::Compression>(compression), 8, width, 120);
        if (fault == QLatin1String("damage")) {
            // Smooth planes, whose Huffman codes a changed byte breaks.
            psd::PaintTestPicture(document);
        }
        const QString intact = Write(dir.path(), document, QStringLiteral("intact.psd"));
        QByteArray bytes = psd::Encode(document);
        const int start = CompositeStart(document);
        const int length = int(bytes.size()) - start;
        if (fault.startsWith(QLatin1String("cut"))) {
            bytes.truncate(start + int(length * fault.mid(4).toDouble()));
        } else if (fault == QLatin1String("damage")) {
            for (int i = start + 8; i < bytes.size(); i += 3) {
                bytes[i] = char(bytes[i] ^ 0x5a);
            }
        } else {
            uint32_t state = 99;
            for (int i = start; i < bytes.size(); ++i) {
                state = state * 1664525u + 1013904223u;
                bytes[i] = static_cast<char>(state >> 24);
            }
        }
        const QString path = dir.filePath(QStringLiteral("faulty.psd"));
        WriteBytes(path, bytes);
        if (converts) {
            QCOMPARE(Decode(path), Decode(intact));
        } else {
            const QString failure = Failure(path);
            QVERIFY2(failure.contains(QStringLiteral("damaged or cut short")), qPrintable(failure));
        }
    }

    // A ZIP composite of 56 channels that inflates to far more than the
    // memory allowed here: valid, it converts; junk, it is refused as
    // damaged. Neither may take memory in proportion to the picture.
    void zipMemoryFollowsRows_data() {
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid") << true;
        QTest::newRow("junk") << false;
    }
    void zipMemoryFollowsRows() {
#ifdef JOPALITE_ADDRESS_SANITIZER
        QSKIP("the address sanitizer reserves its memory beyond any limit");
#endif
        QFETCH(bool, valid);
        QTemporaryDir dir;
        psd::Document document;
        document.width = 2000;
        document.height = 2000;
        document.mode = psd::ColorMode::RGB;
        document.compression = psd::Compression::Zip;
        document.planes.assign(56, QByteArray());
        document.layerCount = -1;
        QByteArray bytes = psd::Encode(document);
        bytes.truncate(CompositeStart(document));
        // 224 MB of samples: a gradient in red, the rest 0 but an opaque
        // transparency, deflated a row at a time.
        z_stream stream{};
        QCOMPARE(deflateInit(&stream, 6), Z_OK);
        QByteArray gradient(2000, '\0');
        for (int x = 0; x < 2000; ++x) {
            gradient[x] = char(x * 255 / 1999);
        }
        const QByteArray opaque(2000, char(255));
        const QByteArray none(2000, '\0');
        QByteArray packed(1 << 16, '\0');
        for (int channel = 0; channel < 56; ++channel) {
            QByteArray row = channel == 0 ? gradient : channel == 3 ? opaque : none;
            for (int y = 0; y < 2000; ++y) {
                const bool last = channel == 55 && y == 1999;
                stream.next_in = reinterpret_cast<Bytef*>(row.data());
                stream.avail_in = uInt(row.size());
                int status = Z_OK;
                do {
                    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
                    stream.avail_out = uInt(packed.size());
                    status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
                    bytes.append(packed.constData(), packed.size() - int(stream.avail_out));
                } while (stream.avail_out == 0 || (last && status != Z_STREAM_END));
            }
        }
        deflateEnd(&stream);
        if (!valid) {
            uint32_t state = 7;
            for (int i = CompositeStart(document); i < bytes.size(); ++i) {
                state = state * 1664525u + 1013904223u;
                bytes[i] = static_cast<char>(state >> 24);
            }
        }
        const QString path = dir.filePath(QStringLiteral("d.psd"));
        WriteBytes(path, bytes);
        std::vector<uint8_t> rgb;
        QString failure;
        {
            const AddressSpaceLimit limit(128u << 20);
            QVERIFY(limit.ok());
            try {
                const auto opened = engine::OpenDocument(Native(path));
                engine::DecodeComposite(*opened, [&](const uint8_t* line) {
                    if (rgb.empty()) {
                        rgb.assign(line, line + 2000 * 3);
                    }
                });
            } catch (const engine::FormatError& error) {
                failure = QString::fromStdString(error.message);
            }
        }
        if (valid) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(rgb.size(), size_t(6000));
            QCOMPARE(rgb[0], uint8_t(0));
            QCOMPARE(rgb[1999 * 3], uint8_t(255));
            QCOMPARE(rgb[1999 * 3 + 1], uint8_t(0));
        } else {
            QVERIFY2(failure.contains(QStringLiteral("damaged")), qPrintable(failure));
        }
    }

    // A FIFO (which a file dialog can list) or a folder is refused at once,
    // saying it is not a file, instead of holding the open until someone
    // writes to it.
    void onlyAFileIsOpened_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("FIFO") << "fifo"
                              << "not a file but a pipe";
        QTest::newRow("folder") << "folder"
                                << "not a file but a folder";
    }
    void onlyAFileIsOpened() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("document.psd"));
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QCOMPARE(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
        }
        QString failure;
        QVERIFY2(ReturnsPromptly([&] { failure = Failure(path); }, path), "the open waited");
        QVERIFY2(failure.contains(message), qPrintable(failure));
    }

    // The pixels come from the file the document was opened from, even when
    // a FIFO has taken its name by the time they are read.
    void thePixelsComeFromTheFileOpened() {
        QTemporaryDir dir;
        const psd::Document document =
            Noise(psd::ColorMode::RGB, 8, psd::Compression::ZipPredicted, 4, 300, 40);
        const QString path = Write(dir.path(), document, QStringLiteral("d.psd"));
        const std::vector<uint8_t> before = Decode(path);
        const auto opened = engine::OpenDocument(Native(path));
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        std::vector<uint8_t> after;
        QVERIFY2(ReturnsPromptly(
                     [&] {
                         engine::DecodeComposite(*opened, [&](const uint8_t* row) {
                             after.insert(after.end(), row, row + 300 * 3);
                         });
                     },
                     path),
                 "the pixels waited for the FIFO");
        QCOMPARE(after, before);
    }
};

QTEST_MAIN(EngineCompositeTest)
#include "tst_engine_composite.moc"
