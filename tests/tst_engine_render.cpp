// Documents rendered from their layers: small documents of our own writer,
// each pixel's expected value worked out by hand from the blend formulas,
// read back from the rendered rows before any colour conversion; and every
// document saved without its composite refused or rendered, never blank.
#include "DescriptorBytes.h"
#include "Engine.h"
#include "LayerFixtures.h"
#include "LayerRecords.h"
#include "LayerRender.h"
#include "PsdWriter.h"
#include "WorkCount.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

using jopalite::testing::Flat;
using jopalite::testing::Solid;

// Every allocation of the test goes through here, so that a test can tell
// the most a rendering held: a size word before each block.
namespace {

std::atomic<int64_t> gHeld{0};
std::atomic<int64_t> gPeak{0};

void NoteHeld(int64_t change) {
    const int64_t now = gHeld += change;
    int64_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
}

constexpr size_t kSizeWord = 16;  // keeps the blocks as aligned as malloc's

}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size + kSizeWord);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(block, &size, sizeof size);
    NoteHeld(int64_t(size));
    return static_cast<char*>(block) + kSizeWord;
}

void operator delete(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    char* block = static_cast<char*>(pointer) - kSizeWord;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    NoteHeld(-int64_t(size));
    std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace {

QByteArray Be32(uint32_t value) {
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

QByteArray Be16(uint16_t value) {
    QByteArray out(2, '\0');
    qToBigEndian(value, out.data());
    return out;
}

psd::Layer Divider(uint32_t type, const QByteArray& blend = QByteArray(), uint8_t opacity = 255) {
    psd::Layer layer;
    layer.name = type == 3 ? QStringLiteral("</Layer group>") : QStringLiteral("Group");
    layer.opacity = opacity;
    if (!blend.isEmpty()) {
        layer.blendKey = blend == "pass" ? QByteArray("pass") : blend;
    }
    QByteArray data = Be32(type);
    if (!blend.isEmpty()) {
        data += "8BIM" + blend;
    }
    layer.info.push_back({"lsct", data});
    return layer;
}

psd::Document Canvas(int width, int height, int depth = 8,
                     psd::ColorMode mode = psd::ColorMode::RGB) {
    psd::Document document;
    document.width = width;
    document.height = height;
    document.depth = depth;
    document.mode = mode;
    document.compression = psd::Compression::RLE;
    psd::PaintTestPicture(document);  // a composite that is not to be shown
    psd::MarkWithoutComposite(document);
    return document;
}

// The rendered rows of a document, in its own space: rows[y][channel][x] 0..1.
std::vector<std::vector<std::vector<double>>> Render(const psd::Document& source) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.psd"));
    if (!psd::WriteFile(source, path)) {
        return {};
    }
    const engine::PsdDocument document = engine::ReadPsdDocument(path.toStdString());
    engine::RenderedRows rows(document);
    const int channels = document.colorChannels();
    std::vector<std::vector<std::vector<double>>> picture;
    for (uint32_t y = 0; y < document.height; ++y) {
        rows.next();
        std::vector<std::vector<double>> row{size_t(channels)};
        for (int c = 0; c < channels; ++c) {
            const uint8_t* p = rows.rowOf(size_t(c));
            for (uint32_t x = 0; x < document.width; ++x) {
                double v;
                if (document.depth == 8) {
                    v = p[x] / 255.0;
                } else if (document.depth == 16) {
                    v = (p[2 * x] << 8 | p[2 * x + 1]) / 65535.0;
                } else {
                    const uint32_t bits = uint32_t(p[4 * x]) << 24 | uint32_t(p[4 * x + 1]) << 16 |
                                          uint32_t(p[4 * x + 2]) << 8 | p[4 * x + 3];
                    float f;
                    std::memcpy(&f, &bits, sizeof f);
                    v = f;
                }
                row[size_t(c)].push_back(v);
            }
        }
        picture.push_back(row);
    }
    return picture;
}

// Every rendered row's bytes, channel after channel, by `threads` workers;
// nothing when a row past the last is handed out instead of refused.
QByteArray RenderedBytes(const engine::PsdDocument& document, int threads) {
    engine::RenderedRows rows(document, threads);
    const size_t rowBytes = size_t(document.width) * size_t(document.depth / 8);
    QByteArray bytes;
    for (uint32_t y = 0; y < document.height; ++y) {
        rows.next();
        for (int c = 0; c < document.colorChannels(); ++c) {
            bytes.append(reinterpret_cast<const char*>(rows.rowOf(size_t(c))), qsizetype(rowBytes));
        }
    }
    try {
        rows.next();
        return {};
    } catch (const engine::FormatError&) {
        return bytes;
    }
}

// A plane of grain that RLE packs into rows of different lengths.
QByteArray Grain(int pixels, uint32_t seed) {
    QByteArray plane(pixels, '\0');
    for (int i = 0; i < pixels; ++i) {
        seed = seed * 1664525u + 1013904223u;
        plane[i] = char(i % 7 < 3 ? 0x80 : uint8_t(seed >> 24));
    }
    return plane;
}

psd::Layer GrainLayer(psd::Rect rect, uint32_t seed, psd::Compression compression,
                      const QByteArray& blend) {
    psd::Layer layer;
    layer.name = QStringLiteral("grain");
    layer.rect = rect;
    layer.blendKey = blend;
    const int pixels = (rect.right - rect.left) * (rect.bottom - rect.top);
    for (int16_t id = -1; id < 3; ++id) {
        layer.channels.push_back(
            {id, Grain(pixels, seed * 4 + uint32_t(id + 1)), compression, std::nullopt});
    }
    return layer;
}

// One 26-byte path record of a vector mask, and a point of it (fractions of
// the document's height and width).
QByteArray PathRecord(uint16_t selector, const QByteArray& rest) {
    QByteArray record(2, '\0');
    qToBigEndian(selector, record.data());
    record += rest;
    record.append(26 - record.size(), '\0');
    return record;
}

QByteArray Point(double y, double x) {
    return Be32(uint32_t(int32_t(y * 16777216.0))) + Be32(uint32_t(int32_t(x * 16777216.0)));
}

using Expected = std::vector<std::vector<double>>;  // per checked pixel, its channels

}  // namespace

Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(psd::Document)
Q_DECLARE_METATYPE(Expected)

class EngineRenderTest : public QObject {
    Q_OBJECT

private slots:
    // One row per case: the document, the pixels checked (x on row 0) and
    // their values worked out by hand, within one 8-bit level.
    void pixelsAsWorkedOutByHand_data() {
        QTest::addColumn<psd::Document>("document");
        QTest::addColumn<QVector<int>>("columns");
        QTest::addColumn<Expected>("expected");
        const psd::Rect all{0, 0, 1, 4};
        // Backdrop (0.8, 0.4, 0.2) everywhere, opaque.
        auto over = [&](const QByteArray& blend, std::vector<double> source,
                        uint8_t opacity = 255) {
            psd::Document document = Canvas(4, 1);
            document.layers.push_back(Solid(all, {0.8, 0.4, 0.2}, 1.0, 8));
            document.layers.push_back(Solid(all, source, 1.0, 8, blend, opacity));
            return document;
        };
        // normal at 50 % (128/255 = 0.502): b + 0.502 (s - b).
        QTest::newRow("normal, 50 % opacity")
            << over("norm", {0.0, 0.0, 1.0}, 128) << QVector<int>{0}
            << Expected{{0.8 * 0.498, 0.4 * 0.498, 0.2 * 0.498 + 0.502}};
        // multiply: b s.
        QTest::newRow("darken family: multiply")
            << over("mul ", {0.5, 0.5, 0.5}) << QVector<int>{0} << Expected{{0.4, 0.2, 0.1}};
        // darken: the smaller per channel.
        QTest::newRow("darken family: darken")
            << over("dark", {0.6, 0.6, 0.6}) << QVector<int>{0} << Expected{{0.6, 0.4, 0.2}};
        // screen: 1 - (1 - b)(1 - s): 1 - 0.2 * 0.5, 1 - 0.6 * 0.5, 1 - 0.8 * 0.5.
        QTest::newRow("lighten family: screen")
            << over("scrn", {0.5, 0.5, 0.5}) << QVector<int>{0} << Expected{{0.9, 0.7, 0.6}};
        // linear dodge: b + s, clipped at 1.
        QTest::newRow("lighten family: linear dodge")
            << over("lddg", {0.5, 0.5, 0.5}) << QVector<int>{0} << Expected{{1.0, 0.9, 0.7}};
        // overlay: b <= 0.5 ? 2 b s : 1 - 2 (1 - b)(1 - s), with s = 0.5:
        // 1 - 2 * 0.2 * 0.5 = 0.8; 2 * 0.4 * 0.5 = 0.4; 2 * 0.2 * 0.5 = 0.2.
        QTest::newRow("contrast family: overlay")
            << over("over", {0.5, 0.5, 0.5}) << QVector<int>{0} << Expected{{0.8, 0.4, 0.2}};
        // hard light with s = 0.25: 2 b s = 0.4, 0.2, 0.1.
        QTest::newRow("contrast family: hard light")
            << over("hLit", {0.25, 0.25, 0.25}) << QVector<int>{0} << Expected{{0.4, 0.2, 0.1}};
        // difference: |b - s|.
        QTest::newRow("inversion family: difference")
            << over("diff", {0.5, 0.5, 0.5}) << QVector<int>{0} << Expected{{0.3, 0.1, 0.3}};
        // subtract: b - s, clipped at 0.
        QTest::newRow("cancellation family: subtract")
            << over("fsub", {0.3, 0.3, 0.3}) << QVector<int>{0} << Expected{{0.5, 0.1, 0.0}};
        // luminosity of a gray 0.5 keeps the backdrop's hue and saturation:
        // Lum(b) = 0.3 * 0.8 + 0.59 * 0.4 + 0.11 * 0.2 = 0.498; b + (0.5 - 0.498).
        QTest::newRow("component family: luminosity")
            << over("lum ", {0.5, 0.5, 0.5}) << QVector<int>{0} << Expected{{0.802, 0.402, 0.202}};
        // color of a gray: no saturation, the backdrop's luminosity 0.498 in every channel.
        QTest::newRow("component family: color")
            << over("colr", {0.5, 0.5, 0.5}) << QVector<int>{0} << Expected{{0.498, 0.498, 0.498}};

        // Half-transparent layer alone: laid on white, w + a (c - w).
        {
            psd::Document document = Canvas(4, 1);
            document.layers.push_back(Solid(all, {0.0, 0.4, 1.0}, 0.5, 8));
            QTest::newRow("transparency on white")
                << document << QVector<int>{0} << Expected{{0.5, 0.7, 1.0}};
        }
        // A layer covering only x 2..3: x 0..1 stay white.
        {
            psd::Document document = Canvas(4, 1);
            document.layers.push_back(Solid({0, 2, 1, 4}, {0.2, 0.2, 0.2}, 1.0, 8));
            QTest::newRow("a layer's rectangle")
                << document << QVector<int>{1, 2} << Expected{{1.0, 1.0, 1.0}, {0.2, 0.2, 0.2}};
        }
        // A hidden layer draws nothing.
        {
            psd::Document document = Canvas(4, 1);
            document.layers.push_back(Solid(all, {0.8, 0.4, 0.2}, 1.0, 8));
            psd::Layer hidden = Solid(all, {0.0, 0.0, 0.0}, 1.0, 8);
            hidden.flags = 2;
            document.layers.push_back(hidden);
            QTest::newRow("hidden layer")
                << document << QVector<int>{0} << Expected{{0.8, 0.4, 0.2}};
        }
        // Fill opacity 50 % on normal acts as opacity does: b + 0.5 (s - b).
        {
            psd::Document document = Canvas(4, 1);
            document.layers.push_back(Solid(all, {0.8, 0.4, 0.2}, 1.0, 8));
            psd::Layer top = Solid(all, {0.0, 0.0, 1.0}, 1.0, 8);
            top.info.push_back({"iOpa", QByteArray(1, char(128)) + QByteArray(3, '\0')});
            document.layers.push_back(top);
            QTest::newRow("fill opacity on normal")
                << document << QVector<int>{0}
                << Expected{{0.8 * 0.498, 0.4 * 0.498, 0.2 * 0.498 + 0.502}};
        }
        // A group at 50 % holding one opaque black layer, inside a
        // pass-through group at full opacity, over white: the group's opacity
        // applies once, 0.5 gray, not 0.75 (laid twice).
        {
            psd::Document document = Canvas(4, 1);
            document.layers.push_back(Divider(3));
            document.layers.push_back(Divider(3));
            document.layers.push_back(Solid(all, {0.0, 0.0, 0.0}, 1.0, 8));
            document.layers.push_back(Divider(1, "pass", 128));
            document.layers.push_back(Divider(1, "pass"));
            QTest::newRow("pass-through group at 50 % inside another")
                << document << QVector<int>{0} << Expected{{0.498, 0.498, 0.498}};
        }
        // Clipping: the clipped layer shows only where its base does (x 0..1).
        {
            psd::Document document = Canvas(4, 1);
            document.layers.push_back(Solid({0, 0, 1, 2}, {0.8, 0.4, 0.2}, 1.0, 8));
            psd::Layer clipped = Solid(all, {0.0, 0.0, 1.0}, 1.0, 8);
            clipped.clipped = true;
            document.layers.push_back(clipped);
            QTest::newRow("clipping")
                << document << QVector<int>{1, 2} << Expected{{0.0, 0.0, 1.0}, {1.0, 1.0, 1.0}};
        }
        // A user mask: black on x 0..1, white on x 2..3 (default colour 0
        // outside its rectangle x 2..3), at 16 bits.
        {
            psd::Document document = Canvas(4, 1, 16);
            psd::Layer masked = Solid(all, {0.0, 0.0, 0.0}, 1.0, 16);
            masked.mask = psd::LayerMask{};
            masked.mask->rect = {0, 2, 1, 4};
            masked.channels.push_back({-2, Flat(2, 16, 1.0), psd::Compression::Raw, std::nullopt});
            document.layers.push_back(masked);
            QTest::newRow("user mask, 16 bits")
                << document << QVector<int>{1, 2} << Expected{{1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}};
        }
        // A 16-bit gray layer a quarter opaque: 1 + 0.25 (0.2 - 1) = 0.8.
        {
            psd::Document document = Canvas(4, 1, 16, psd::ColorMode::Grayscale);
            document.layers.push_back(Solid(all, {0.2}, 0.25, 16));
            QTest::newRow("16-bit gray, soft transparency")
                << document << QVector<int>{0} << Expected{{0.8}};
        }
        // Each layer's result is held at the document's depth before the next
        // is laid. A white veil at opacity 1/255 over black leaves less than
        // half a step, held as black; colour dodge of black is black, where
        // the veil kept as a float would dodge to white. At 8 bits alpha 0.25:
        // 0.251 / 255 = 0.25 of a step. At 16 bits, whose steps are
        // Photoshop's 0..32768, alpha 230/65535: 230 / 65535 / 255 * 32768 =
        // 0.45 of a step (0.9 of one of 65535 steps, which would round up).
        for (const int depth : {8, 16}) {
            psd::Document document = Canvas(4, 1, depth);
            document.layers.push_back(Solid(all, {0.0, 0.0, 0.0}, 1.0, depth));
            document.layers.push_back(
                Solid(all, {1.0, 1.0, 1.0}, depth == 8 ? 0.25 : 230.0 / 65535.0, depth, "norm", 1));
            document.layers.push_back(Solid(all, {1.0, 1.0, 1.0}, 1.0, depth, "div "));
            QTest::addRow("%d bits: a faint veil is gone before colour dodge", depth)
                << document << QVector<int>{0} << Expected{{0.0, 0.0, 0.0}};
        }
        // Lab is laid on its own white, L 100 with a and b at their stored
        // middle (128 of 255, 32768 of 65535): an orange at 50 % opacity
        // (128/255 = 0.502) is b + 0.502 (s - b) in each encoded channel.
        for (const int depth : {8, 16}) {
            psd::Document document = Canvas(4, 1, depth, psd::ColorMode::Lab);
            document.layers.push_back(Solid(all, {0.2, 0.8, 0.3}, 1.0, depth, "norm", 128));
            const double middle = depth == 8 ? 128.0 / 255.0 : 32768.0 / 65535.0;
            const double k = 128.0 / 255.0;
            QTest::addRow("Lab, %d bits, on its white", depth)
                << document << QVector<int>{0}
                << Expected{{1.0 + k * (0.2 - 1.0), middle + k * (0.8 - middle),
                             middle + k * (0.3 - middle)}};
        }
        // Shallow knockout: in a group over grey 0.6, red, then green in
        // multiply knocking out on columns 2 (opaque) and 3 (alpha 0.6). The
        // green is laid on the group's backdrop and replaces the red as far
        // as it covers, in premultiplied terms R + (1 - 0.6)(red - backdrop),
        // R the green laid on the backdrop (without knockout green times red
        // is black). A group of its own has transparency there: green, then
        // (0.4, 0.6, 0). A pass-through group has the grey: (0, 0.6, 0), then
        // R = 0.4 * 0.6 + 0.6 (0, 0.6, 0) = (0.24, 0.6, 0.24) and
        // R + 0.4 (0.4, -0.6, -0.6) = (0.4, 0.36, 0).
        for (const QByteArray& group : {QByteArray("norm"), QByteArray("pass")}) {
            psd::Document document = Canvas(4, 1);
            document.layers.push_back(Solid(all, {0.6, 0.6, 0.6}, 1.0, 8));
            document.layers.push_back(Divider(3));
            document.layers.push_back(Solid(all, {1.0, 0.0, 0.0}, 1.0, 8));
            psd::Layer green = Solid({0, 2, 1, 4}, {0.0, 1.0, 0.0}, 1.0, 8, "mul ");
            green.channels[0] = {-1, QByteArray("\xff\x99"), psd::Compression::Raw, std::nullopt};
            green.info.push_back({"knko", QByteArray("\1\0\0\0", 4)});
            document.layers.push_back(green);
            document.layers.push_back(Divider(1, group));
            QTest::addRow("knockout, %s group", group == "norm" ? "isolated" : "pass-through")
                << document << QVector<int>{1, 2, 3}
                << (group == "norm" ? Expected{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.4, 0.6, 0.0}}
                                    : Expected{{1.0, 0.0, 0.0}, {0.0, 0.6, 0.0}, {0.4, 0.36, 0.0}});
        }
        // Duotone's one channel is grey values, blended as Grayscale's.
        {
            psd::Document document = Canvas(4, 1, 8, psd::ColorMode::Duotone);
            document.layers.push_back(Solid(all, {0.4}, 1.0, 8));
            document.layers.push_back(Solid(all, {0.0}, 1.0, 8, "scrn", 255));
            QTest::newRow("Duotone, screen") << document << QVector<int>{0} << Expected{{0.4}};
        }
        // 32 bits blend in linear light: a half-transparent black over white
        // is 0.5 in linear values.
        {
            psd::Document document = Canvas(4, 1, 32);
            document.layers.push_back(Solid(all, {0.0, 0.0, 0.0}, 0.5, 32));
            QTest::newRow("32 bits, linear")
                << document << QVector<int>{0} << Expected{{0.5, 0.5, 0.5}};
        }
    }
    void pixelsAsWorkedOutByHand() {
        QFETCH(psd::Document, document);
        QFETCH(QVector<int>, columns);
        QFETCH(Expected, expected);
        const auto picture = Render(document);
        QVERIFY(!picture.empty());
        for (int i = 0; i < columns.size(); ++i) {
            for (size_t c = 0; c < expected[size_t(i)].size(); ++c) {
                const double got = picture[0][c][size_t(columns[i])];
                const double want = expected[size_t(i)][c];
                QVERIFY2(std::abs(got - want) <= 1.0 / 255.0,
                         qPrintable(QStringLiteral("x %1 channel %2: %3, expected %4")
                                        .arg(columns[i])
                                        .arg(c)
                                        .arg(got)
                                        .arg(want)));
            }
        }
    }

    // Bands of rows rendered side by side, each worker passing over the
    // others' rows of every source (RLE, raw and ZIP channels, masks with and
    // without feather, a vector mask, a group's mask, layers covering some
    // rows), come out as one worker renders them.
    void bandsSideBySideRenderAsOneWorker() {
        const int width = 37, height = 5 * int(engine::RenderedRows::kBandRows) + 11;
        psd::Document document = Canvas(width, height);
        document.layers.push_back(
            GrainLayer({0, 0, height, width}, 1, psd::Compression::RLE, "norm"));
        document.layers.push_back(
            GrainLayer({20, 3, height - 30, width}, 2, psd::Compression::Zip, "mul "));
        psd::Layer masked = GrainLayer({-5, -4, height + 5, 30}, 3, psd::Compression::Raw, "scrn");
        masked.mask = psd::LayerMask{};
        masked.mask->rect = {10, 0, height - 10, width};
        masked.mask->userFeather = 2.5;
        masked.channels.push_back(
            {-2, Grain(width * (height - 20), 9), psd::Compression::RLE, std::nullopt});
        document.layers.push_back(masked);
        psd::Layer shaped = GrainLayer({0, 0, height, width}, 4, psd::Compression::RLE, "over");
        shaped.mask = psd::LayerMask{};
        shaped.mask->flags = 8;
        shaped.mask->vectorFeather = 3.0;
        QByteArray outline =
            Be32(3) + Be32(0) + PathRecord(6, {}) + PathRecord(8, QByteArray(2, '\0'));
        outline += PathRecord(0, QByteArray("\0\3", 2));
        for (const auto& [y, x] : {std::pair{0.1, 0.2}, {0.9, 0.5}, {0.3, 0.95}}) {
            outline += PathRecord(1, Point(y, x) + Point(y, x) + Point(y, x));
        }
        shaped.info.push_back({"vmsk", outline});
        document.layers.push_back(shaped);
        document.layers.push_back(Divider(3));
        document.layers.push_back(
            GrainLayer({40, 0, 100, width}, 5, psd::Compression::ZipPredicted, "diff"));
        psd::Layer group = Divider(1, "norm", 200);
        group.mask = psd::LayerMask{};
        group.mask->rect = {50, 5, 140, 25};
        group.channels.push_back({-2, Grain(20 * 90, 11), psd::Compression::RLE, std::nullopt});
        document.layers.push_back(group);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bands.psd"));
        QVERIFY(psd::WriteFile(document, path));
        const engine::PsdDocument read = engine::ReadPsdDocument(path.toStdString());
        const QByteArray one = RenderedBytes(read, 1);
        QCOMPARE(one.size(), qsizetype(width) * height * 3);
        QVERIFY(one.count(char(0xff)) < one.size() / 2);  // drawn, not white
        for (int threads : {2, 3, 8}) {
            QVERIFY2(RenderedBytes(read, threads) == one, qPrintable(QString::number(threads)));
        }
    }

    // A row found damaged in a band a worker renders ahead reaches the
    // writer as the error it is, at that band, and the workers stop.
    void damageInALaterBandIsAnError() {
        const int width = 16, height = 4 * int(engine::RenderedRows::kBandRows);
        psd::Document document = Canvas(width, height);
        document.layers.push_back(
            GrainLayer({0, 0, height, width}, 1, psd::Compression::RLE, "norm"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("damaged.psd"));
        QVERIFY(psd::WriteFile(document, path));
        const engine::PsdDocument read = engine::ReadPsdDocument(path.toStdString());
        const engine::LayerList layers = engine::ReadLayers(read);
        // The third band's first row of the first channel claims more bytes
        // than a row can pack into.
        const engine::LayerChannel& channel = layers.layers.at(0).channels.at(0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(qint64(channel.offset) + 2 + 2 * 2 * engine::RenderedRows::kBandRows));
        QVERIFY(file.write(QByteArray("\x7f\xff", 2)) == 2);
        file.close();
        const engine::PsdDocument damaged = engine::ReadPsdDocument(path.toStdString());
        for (int threads : {1, 2}) {
            engine::RenderedRows rows(damaged, threads);
            uint32_t y = 0;
            try {
                for (; y < damaged.height; ++y) {
                    rows.next();
                }
                QFAIL("the damaged row must be an error");
            } catch (const engine::FormatError&) {
                QCOMPARE(y, 2 * engine::RenderedRows::kBandRows);
            }
        }
    }

    // What a layer claims costs nothing beyond what it holds and what the
    // document shows of it: a rectangle far wider or taller than the
    // document, without pixels, and thousands of one-pixel layers render
    // in a few megabytes, without passing over the rows they only claim.
    void hostileLayersCostWhatTheyHold_data() {
        QTest::addColumn<psd::Document>("document");
        QTest::addColumn<qint64>("mostBytes");
        QTest::addColumn<quint64>("mostWork");
        QTest::addColumn<bool>("white");  // a layer without any channel stores nothing to draw
        psd::Document wide = Canvas(1, 1);
        psd::Layer claim;
        claim.rect = {0, 0, 1, 1 << 24};
        wide.layers.push_back(claim);
        QTest::newRow("2^24 wide, no channels") << wide << qint64(4 << 20) << quint64(1000) << true;

        psd::Document tall = Canvas(1, 1);
        claim.rect = {INT32_MIN, 0, INT32_MAX, 1};
        tall.layers.push_back(claim);
        QTest::newRow("2^32 tall, no channels") << tall << qint64(4 << 20) << quint64(1000) << true;

        psd::Document dots = Canvas(4, 1);
        for (int i = 0; i < 2000; ++i) {
            dots.layers.push_back(Solid({0, i % 4, 1, i % 4 + 1}, {0.2, 0.4, 0.6}, 0.5));
        }
        QTest::newRow("2,000 one-pixel layers")
            << dots << qint64(16 << 20) << quint64(100000) << false;
    }
    void hostileLayersCostWhatTheyHold() {
        QFETCH(psd::Document, document);
        QFETCH(qint64, mostBytes);
        QFETCH(quint64, mostWork);
        QFETCH(bool, white);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("claims.psd"));
        QVERIFY(psd::WriteFile(document, path));
        const engine::PsdDocument read = engine::ReadPsdDocument(path.toStdString());
        const int64_t base = gHeld.load();
        gPeak = base;
        const uint64_t work = engine::WorkCounter().load();
        bool allWhite = true;
        {
            engine::RenderedRows rows(read, 1);
            for (uint32_t y = 0; y < read.height; ++y) {
                rows.next();
                for (int c = 0; c < read.colorChannels(); ++c) {
                    const uint8_t* row = rows.rowOf(size_t(c));
                    allWhite = allWhite && std::all_of(row, row + read.width,
                                                       [](uint8_t v) { return v == 0xff; });
                }
            }
        }
        QCOMPARE(allWhite, white);
        const int64_t held = gPeak.load() - base;
        QVERIFY2(held < mostBytes, qPrintable(QString::number(held)));
        QVERIFY2(engine::WorkCounter().load() - work < mostWork,
                 qPrintable(QString::number(engine::WorkCounter().load() - work)));
    }

    // What cannot be drawn from stored pixels is refused at open, naming the
    // first such layer from the top and what it needs.
    // A layer without a name is named by its place in the Layers panel; a
    // document that has its composite (its layers asked for all the same)
    // is pointed to that composite, not told to save it again.
    void layersThatNeedMoreAreRefusedByName_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("composite");
        QTest::addColumn<QString>("message");
        const QString solid = QStringLiteral("solid");
        QTest::newRow("adjustment layer")
            << QByteArray("hue ") << solid << false
            << "Layer \"solid\" is a hue/saturation adjustment layer, which cannot be rendered "
               "yet; save the document with \"Maximize Compatibility\" turned on.";
        QTest::newRow("knockout") << QByteArray("knko") << solid << false
                                  << "Layer \"solid\" uses knockout outside a group";
        QTest::newRow("without a name, above a closed group")
            << QByteArray("hue ") << QString() << false
            << "The 3rd layer from the bottom is a hue/saturation adjustment layer";
        QTest::newRow("composite stored")
            << QByteArray("hue ") << solid << true
            << "Layer \"solid\" is a hue/saturation adjustment layer, which cannot be rendered "
               "yet; convert the document's stored composite instead (--render composite).";
        // A name of any length is quoted as its first 100 characters.
        QTest::newRow("long name") << QByteArray("hue ") << QStringLiteral("long") << false
                                   << "Layer \"" + QString(100, QChar(0x263a)) + QChar(0x2026) +
                                          "\" is a hue/saturation adjustment layer";
    }
    void layersThatNeedMoreAreRefusedByName() {
        QFETCH(QByteArray, key);
        QFETCH(QString, name);
        QFETCH(bool, composite);
        QFETCH(QString, message);
        psd::Document document = Canvas(4, 1);
        if (composite) {
            document.resources.clear();
        }
        // Below it a group of one layer: its closing record, the layer, its head.
        document.layers = {Divider(3), Solid({0, 0, 1, 4}, {0.5, 0.5, 0.5}, 1.0, 8), Divider(1)};
        psd::Layer layer = Solid({0, 0, 1, 4}, {0.5, 0.5, 0.5}, 1.0, 8);
        layer.name = name;
        if (QString(QTest::currentDataTag()) == QStringLiteral("long name")) {
            const uint32_t characters = 600000;
            QByteArray units = Be32(characters);
            for (uint32_t i = 0; i < characters; ++i) {
                units += QByteArray("\x26\x3a", 2);  // a smiling face, UTF-16BE
            }
            layer.info.push_back({"luni", units});
        }
        layer.info.push_back({key, QByteArray(4, '\1')});
        document.layers.push_back(layer);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("n.psd"));
        QVERIFY(psd::WriteFile(document, path));
        try {
            const auto opened = engine::OpenDocument(path.toStdString());
            QVERIFY(composite);
            engine::JpegOptions options;
            options.render = engine::Render::Layers;
            engine::WriteJpeg(*opened, dir.filePath(QStringLiteral("n.jpg")).toStdString(),
                              options);
            QFAIL("the document must be refused");
        } catch (const engine::FormatError& error) {
            QVERIFY2(QString::fromStdString(error.message).startsWith(message),
                     error.message.c_str());
        }
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("n.jpg"))));
    }

    // Real documents without transparency carry a layer channel one past
    // their colour channels: passed over, the layer drawn from its own.
    void aChannelTheDocumentDoesNotHaveIsPassedOver() {
        psd::Document plain = Canvas(4, 2);
        plain.layers.push_back(Solid({0, 0, 2, 4}, {0.25, 0.5, 0.75}, 1.0, 8));
        psd::Document extra = plain;
        psd::Layer& layer = extra.layers.back();
        const psd::LayerChannel spare{3, QByteArray(8, '\x40'), psd::Compression::Raw,
                                      std::nullopt};
        layer.channels.insert(layer.channels.begin() + 1, spare);
        const auto expected = Render(plain);
        QVERIFY(!expected.empty());
        QCOMPARE(Render(extra), expected);
    }

    // Adjustment layers over a gray pixel, each value worked by hand:
    // invert 1 - v; levels (input 30..225, gamma 1.5) 255 * ((v - 30) / 195)^(1/1.5);
    // curves through points or as a table; exposure in linear light;
    // posterize to 4 levels floor(floor(v * 4 / 256) * 85); threshold 128 on
    // the rounded luminosity; at half opacity, or through a mask of 128, the
    // result moves half way; of a kind not rendered, they are refused.
    void adjustmentLayers_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("opacity");
        QTest::addColumn<int>("mask");  // -1: none
        QTest::addColumn<int>("gray");
        QTest::addColumn<int>("expected");
        auto levels = [](int inFloor, int inCeiling, int gamma) {
            QByteArray data = Be16(2);
            for (int r = 0; r < 29; ++r) {
                data += r == 0 ? Be16(uint16_t(inFloor)) + Be16(uint16_t(inCeiling)) + Be16(0) +
                                     Be16(255) + Be16(uint16_t(gamma))
                               : Be16(0) + Be16(255) + Be16(0) + Be16(255) + Be16(100);
            }
            return data;
        };
        const QByteArray invert;
        QTest::newRow("invert 100") << QByteArray("nvrt") << invert << 255 << -1 << 100 << 155;
        QTest::newRow("invert 0, half opacity")
            << QByteArray("nvrt") << invert << 128 << -1 << 0 << 128;
        QTest::newRow("invert 0, a mask of 128")
            << QByteArray("nvrt") << invert << 255 << 128 << 0 << 128;
        // 255 * (97.5 / 195)^(1/1.5) = 160.6
        QTest::newRow("levels, middle")
            << QByteArray("levl") << levels(30, 225, 150) << 255 << -1 << 128 << 161;
        QTest::newRow("levels, below the floor")
            << QByteArray("levl") << levels(30, 225, 150) << 255 << -1 << 20 << 0;
        QTest::newRow("levels, above the ceiling")
            << QByteArray("levl") << levels(30, 225, 150) << 255 << -1 << 230 << 255;
        const QByteArray four = QByteArray::fromHex("00040000");
        QTest::newRow("posterize 63") << QByteArray("post") << four << 255 << -1 << 63 << 0;
        QTest::newRow("posterize 64") << QByteArray("post") << four << 255 << -1 << 64 << 85;
        QTest::newRow("posterize 191") << QByteArray("post") << four << 255 << -1 << 191 << 170;
        QTest::newRow("posterize 192") << QByteArray("post") << four << 255 << -1 << 192 << 255;
        // Curves through (0, 0), (128, 192), (255, 255), a natural spline: its
        // middle second derivative is 6 * (63/127 - 192/128) / 510 = -0.011811,
        // so at 64: 96 + 0.375 * 0.011811 * 128^2 / 6 = 108.1.
        const QByteArray points = QByteArray::fromHex("00000100000001000300000000") + Be16(192) +
                                  Be16(128) + Be16(255) + Be16(255);
        QTest::newRow("curves at 64") << QByteArray("curv") << points << 255 << -1 << 64 << 108;
        QTest::newRow("curves at a point")
            << QByteArray("curv") << points << 255 << -1 << 128 << 192;
        QByteArray table = QByteArray::fromHex("01000100000001");
        for (int v = 0; v < 256; ++v) {
            table += char(255 - v);
        }
        QTest::newRow("curves as a table")
            << QByteArray("curv") << table << 255 << -1 << 100 << 155;
        // Exposure -1 stop in light made linear by gamma 2.2:
        // ((128/255)^2.2 / 2)^(1/2.2) = 0.3663, 93 of 255.
        QTest::newRow("exposure -1")
            << QByteArray("expA") << QByteArray::fromHex("0001bf800000000000003f8000000000") << 255
            << -1 << 128 << 93;
        const QByteArray half = QByteArray::fromHex("00800000");
        QTest::newRow("threshold 127") << QByteArray("thrs") << half << 255 << -1 << 127 << 0;
        QTest::newRow("threshold 128") << QByteArray("thrs") << half << 255 << -1 << 128 << 255;
    }
    void adjustmentLayers() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(int, opacity);
        QFETCH(int, mask);
        QFETCH(int, gray);
        QFETCH(int, expected);
        psd::Document document = Canvas(2, 1);
        document.layers.push_back(
            Solid({0, 0, 1, 2}, {gray / 255.0, gray / 255.0, gray / 255.0}, 1.0, 8));
        psd::Layer adjustment;
        adjustment.name = QStringLiteral("adjustment");
        adjustment.opacity = uint8_t(opacity);
        if (mask >= 0) {
            adjustment.mask = psd::LayerMask{};
            adjustment.mask->rect = {0, 0, 1, 2};
            adjustment.mask->defaultColor = 255;
            adjustment.channels.push_back(
                {-2, QByteArray(2, char(mask)), psd::Compression::Raw, std::nullopt});
        }
        adjustment.info.push_back({key, data});
        document.layers.push_back(adjustment);
        const auto rows = Render(document);
        QVERIFY(!rows.empty());
        for (const auto& channel : rows[0]) {
            for (const double value : channel) {
                QCOMPARE(int(std::lround(value * 255.0)), expected);
            }
        }
    }

    // A clipped adjustment acts on its clipping base alone: gray 100 under
    // a base of gray 200 on the first pixel only, a clipped invert: 55 there,
    // 100 beside it. A layer clipped to an adjustment acts within the
    // adjustment's mask: an invert masked off the second pixel, and a second
    // invert clipped to it, leave both pixels as they were.
    void clippedAdjustments() {
        psd::Document document = Canvas(2, 1);
        const double low = 100 / 255.0, high = 200 / 255.0;
        document.layers.push_back(Solid({0, 0, 1, 2}, {low, low, low}, 1.0, 8));
        document.layers.push_back(Solid({0, 0, 1, 1}, {high, high, high}, 1.0, 8));
        psd::Layer invert;
        invert.name = QStringLiteral("invert");
        invert.clipped = true;
        invert.info.push_back({QByteArray("nvrt"), QByteArray()});
        document.layers.push_back(invert);
        auto rows = Render(document);
        QVERIFY(!rows.empty());
        for (const auto& channel : rows[0]) {
            QCOMPARE(int(std::lround(channel[0] * 255.0)), 55);
            QCOMPARE(int(std::lround(channel[1] * 255.0)), 100);
        }

        psd::Document based = Canvas(2, 1);
        based.layers.push_back(Solid({0, 0, 1, 2}, {low, low, low}, 1.0, 8));
        psd::Layer masked = invert;
        masked.clipped = false;
        masked.mask = psd::LayerMask{};
        masked.mask->rect = {0, 0, 1, 2};
        masked.mask->defaultColor = 255;
        masked.channels.push_back(
            {-2, QByteArray("\xff\x00", 2), psd::Compression::Raw, std::nullopt});
        based.layers.push_back(masked);
        based.layers.push_back(invert);
        rows = Render(based);
        QVERIFY(!rows.empty());
        for (const auto& channel : rows[0]) {
            QCOMPARE(int(std::lround(channel[0] * 255.0)), 100);
            QCOMPARE(int(std::lround(channel[1] * 255.0)), 100);
        }
    }

    // Inside a pass-through group of fill 40 %, an invert acts on the
    // group's own layers: red on the first pixel becomes cyan, laid at 40 %
    // over white (153, 255, 255); the second pixel, where the group has no
    // layer, stays white (acting on the rows below it would make it 153).
    void adjustmentInAPassThroughGroupWithFill() {
        psd::Document document = Canvas(2, 1);
        document.layers.push_back(Solid({0, 0, 1, 2}, {1.0, 1.0, 1.0}, 1.0, 8));
        document.layers.push_back(Divider(3));
        document.layers.push_back(Solid({0, 0, 1, 1}, {1.0, 0.0, 0.0}, 1.0, 8));
        psd::Layer invert;
        invert.name = QStringLiteral("invert");
        invert.info.push_back({QByteArray("nvrt"), QByteArray()});
        document.layers.push_back(invert);
        psd::Layer group = Divider(1, "pass");
        group.info.push_back({QByteArray("iOpa"), QByteArray::fromHex("66000000")});
        document.layers.push_back(group);
        const auto rows = Render(document);
        QVERIFY(!rows.empty());
        const int expected[2][3] = {{153, 255, 255}, {255, 255, 255}};
        for (int c = 0; c < 3; ++c) {
            for (int x = 0; x < 2; ++x) {
                QCOMPARE(int(std::lround(rows[0][size_t(c)][size_t(x)] * 255.0)), expected[x][c]);
            }
        }
    }

    void adjustmentLayersNotRenderedAreRefused_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("message");
        QTest::newRow("older hue/saturation")
            << QByteArray("hue ")
            << "Layer \"adjustment\" is a hue/saturation adjustment layer, which";
        QTest::newRow("levels cut short")
            << QByteArray("levl")
            << "Layer \"adjustment\" is a levels adjustment layer that cannot be read (The "
               "levels adjustment's data is cut short.)";
    }
    void adjustmentLayersNotRenderedAreRefused() {
        QFETCH(QByteArray, key);
        QFETCH(QString, message);
        psd::Document document = Canvas(2, 1);
        document.layers.push_back(Solid({0, 0, 1, 2}, {0.5, 0.5, 0.5}, 1.0, 8));
        psd::Layer adjustment;
        adjustment.name = QStringLiteral("adjustment");
        adjustment.info.push_back({key, QByteArray::fromHex("00800000")});
        document.layers.push_back(adjustment);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.psd"));
        QVERIFY(psd::WriteFile(document, path));
        try {
            engine::OpenDocument(path.toStdString());
            QFAIL("the document must be refused");
        } catch (const engine::FormatError& error) {
            QVERIFY2(QString::fromStdString(error.message).startsWith(message),
                     error.message.c_str());
        }
    }

    // A solid colour fill without pixels covers the canvas through its mask,
    // its colour taken from the descriptor in the document's own model (HSB
    // in RGB documents too): the first pixel is under the mask, the second
    // is not and stays white; without a mask both are the colour.
    void solidColourFillsWithoutPixels_data() {
        using namespace descriptor;
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("color");
        QTest::addColumn<bool>("masked");
        QTest::addColumn<std::vector<int>>("expected");
        QTest::newRow("RGB") << int(psd::ColorMode::RGB)
                             << Object("RGBC", 3,
                                       Item("Rd  ", Double(255)) + Item("Grn ", Double(128)) +
                                           Item("Bl  ", Double(0)))
                             << true << std::vector<int>{255, 128, 0};
        QTest::newRow("RGB, no mask: the whole canvas")
            << int(psd::ColorMode::RGB)
            << Object(
                   "RGBC", 3,
                   Item("Rd  ", Double(255)) + Item("Grn ", Double(128)) + Item("Bl  ", Double(0)))
            << false << std::vector<int>{255, 128, 0};
        // Hue 120, saturation 100 %, brightness 50 %: green at half, 127.5.
        QTest::newRow("HSB in RGB")
            << int(psd::ColorMode::RGB)
            << Object("HSBC", 3,
                      Item("H   ", UnitFloat("#Ang", 120)) + Item("Strt", Double(100)) +
                          Item("Brgh", Double(50)))
            << true << std::vector<int>{0, 128, 0};
        QTest::newRow("gray, 25 % black")
            << int(psd::ColorMode::Grayscale) << Object("Grsc", 1, Item("Gry ", Double(25))) << true
            << std::vector<int>{191};
    }
    void solidColourFillsWithoutPixels() {
        using namespace descriptor;
        QFETCH(int, mode);
        QFETCH(QByteArray, color);
        QFETCH(bool, masked);
        QFETCH(std::vector<int>, expected);
        psd::Document document = Canvas(2, 1, 8, psd::ColorMode(mode));
        psd::Layer fill;
        fill.name = QStringLiteral("fill");
        if (masked) {
            fill.mask = psd::LayerMask{};
            fill.mask->rect = {0, 0, 1, 1};
            fill.mask->defaultColor = 0;
            fill.channels.push_back(
                {-2, QByteArray(1, char(255)), psd::Compression::Raw, std::nullopt});
        }
        fill.info.push_back({QByteArray("SoCo"), U32(16) + Head("null", 1) + Item("Clr ", color)});
        document.layers.push_back(fill);
        const auto rows = Render(document);
        QVERIFY(!rows.empty());
        QCOMPARE(rows[0].size(), expected.size());
        for (size_t c = 0; c < expected.size(); ++c) {
            QCOMPARE(int(std::lround(rows[0][c][0] * 255.0)), expected[c]);
            QCOMPARE(int(std::lround(rows[0][c][1] * 255.0)), masked ? 255 : expected[c]);
        }
    }

    // Type layers' edges: Photoshop CS6 and later blend them in a gamma of
    // 1.45 ("Blend Text Colors Using Gamma"), CS5 and earlier plainly. White
    // type at a coverage of 128/255 over black gives (128/255)^(1/1.45) =
    // 0.6217, 159 of 255, in the gamma and 128 plainly; over transparency
    // the colour stays the type's own, white laid on white.
    void typeEdgesBlendInTheTextGamma_data() {
        QTest::addColumn<QString>("savedBy");
        QTest::addColumn<bool>("opaqueBelow");
        QTest::addColumn<int>("expected");
        QTest::newRow("2026, over black") << QStringLiteral("Adobe Photoshop 2026") << true << 159;
        QTest::newRow("CS6, over black") << QStringLiteral("Adobe Photoshop CS6") << true << 159;
        QTest::newRow("CC, over black") << QStringLiteral("Adobe Photoshop CC") << true << 159;
        QTest::newRow("no version named") << QString() << true << 159;
        QTest::newRow("CS5, over black") << QStringLiteral("Adobe Photoshop CS5") << true << 128;
        QTest::newRow("7.0, over black") << QStringLiteral("Adobe Photoshop 7.0") << true << 128;
        QTest::newRow("2026, over nothing")
            << QStringLiteral("Adobe Photoshop 2026") << false << 255;
    }
    void typeEdgesBlendInTheTextGamma() {
        QFETCH(QString, savedBy);
        QFETCH(bool, opaqueBelow);
        QFETCH(int, expected);
        psd::Document document = Canvas(2, 1);
        if (!savedBy.isEmpty()) {
            // Version info: version, no real composite, writer, the version that saved it.
            QByteArray info = Be32(1) + QByteArray(1, '\0');
            for (const QString& name : {QStringLiteral("Adobe Photoshop"), savedBy}) {
                info += Be32(uint32_t(name.size()));
                for (const QChar c : name) {
                    info += char(0);
                    info += char(c.unicode());
                }
            }
            info += Be32(1);
            document.resources = {{1057, info}};
        }
        if (opaqueBelow) {
            document.layers.push_back(Solid({0, 0, 1, 2}, {0.0, 0.0, 0.0}, 1.0, 8));
        }
        psd::Layer type = Solid({0, 0, 1, 2}, {1.0, 1.0, 1.0}, 128.0 / 255.0, 8);
        type.info.push_back({QByteArray("TySh"), QByteArray(4, '\0')});
        document.layers.push_back(type);
        const auto rows = Render(document);
        QVERIFY(!rows.empty());
        for (const auto& channel : rows[0]) {
            QCOMPARE(int(std::lround(channel[1] * 255.0)), expected);
        }
    }

    // What the renderer does not take is refused, not drawn wrong: a mode,
    // and in Lab a blend mode other than normal (what Photoshop makes of a
    // and b in the others no real file has shown yet).
    void otherModesAreRefused_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("blend");
        QTest::addColumn<QString>("message");
        QTest::newRow("Multichannel") << int(psd::ColorMode::Multichannel) << QByteArray("norm")
                                      << "Documents in Multichannel mode cannot be rendered";
        QTest::newRow("Lab, multiply")
            << int(psd::ColorMode::Lab) << QByteArray("mul ")
            << "The 1st layer from the bottom has a blend mode other than normal in a Lab document";
    }
    void otherModesAreRefused() {
        QFETCH(int, mode);
        QFETCH(QByteArray, blend);
        QFETCH(QString, message);
        psd::Document document = Canvas(4, 1, 8, psd::ColorMode(mode));
        document.layers.push_back(Solid({0, 0, 1, 4}, {0.5, 0.5, 0.5}, 1.0, 8, blend, 255));
        document.layers.back().name.clear();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("other.psd"));
        QVERIFY(psd::WriteFile(document, path));
        try {
            engine::OpenDocument(path.toStdString());
            QFAIL("the document must be refused");
        } catch (const engine::FormatError& error) {
            QVERIFY2(QString::fromStdString(error.message).startsWith(message),
                     error.message.c_str());
        }
    }

    // A document saved without its composite, rendered, written as a JPEG;
    // one with a composite renders its layers only when asked to.
    void renderChoiceDecidesWhatIsWritten() {
        QTemporaryDir dir;
        psd::Document document = Canvas(4, 2);
        document.layers.push_back(Solid({0, 0, 2, 4}, {0.0, 0.0, 0.0}, 1.0, 8));
        const QString path = dir.filePath(QStringLiteral("black.psd"));
        QVERIFY(psd::WriteFile(document, path));
        const auto opened = engine::OpenDocument(path.toStdString());
        QVERIFY(engine::RendersLayers(*opened, engine::Render::Auto));
        engine::JpegOptions options;
        const std::string target = dir.filePath(QStringLiteral("black.jpg")).toStdString();
        engine::WriteJpeg(*opened, target, options);
        QVERIFY(QFile::exists(QString::fromStdString(target)));
        options.render = engine::Render::Composite;
        QVERIFY_THROWS_EXCEPTION(engine::FormatError, engine::WriteJpeg(*opened, target, options));

        document.resources.clear();  // the composite is there now
        QVERIFY(psd::WriteFile(document, path));
        const auto stored = engine::OpenDocument(path.toStdString());
        QVERIFY(!engine::RendersLayers(*stored, engine::Render::Auto));
        QVERIFY(engine::RendersLayers(*stored, engine::Render::Layers));

        // Without layers there is nothing to render: refused, not a white JPEG.
        document.layers.clear();
        QVERIFY(psd::WriteFile(document, path));
        const auto flat = engine::OpenDocument(path.toStdString());
        options.render = engine::Render::Layers;
        QVERIFY_THROWS_EXCEPTION(engine::FormatError, engine::WriteJpeg(*flat, target, options));
    }
};

QTEST_MAIN(EngineRenderTest)
#include "tst_engine_render.moc"
