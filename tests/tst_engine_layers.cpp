// The layer reader: records written by our own PSD writer read back field by
// field, every channel compression at every depth in PSD and PSB decoded row
// by row, damaged sections refused as such, and every layered document of
// the corpus (when it lies beside the project) read to its last row.
#include "Descriptor.h"
#include "DescriptorBytes.h"
#include "LayerChannelRows.h"
#include "LayerRecords.h"
#include "PsdWriter.h"
#include "RowCoding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cstring>

namespace {

using engine::BlendMode;
using engine::Layer;

// Returns the value's two bytes most significant first, the byte order of every PSD field built
// here; Be16(0x0102) gives 01 02.
QByteArray Be16(uint16_t value) {
    QByteArray out(2, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// Four-byte counterpart of Be16: Be32(0x01020304) gives 01 02 03 04. It also serves for lengths,
// signatures' neighbours and fixed-point coordinates through a cast.
QByteArray Be32(uint32_t value) {
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// A plane of w x h samples of the depth, every byte different from its
// neighbours so that a row out of place or a byte swapped shows.
QByteArray Plane(int w, int h, int depth, int seed) {
    QByteArray plane;
    // Samples of 16 and 32 bits take two and four bytes, so a 7 x 3 plane at 16 bits holds 42
    // bytes; the pattern runs over bytes, not samples.
    const int bytes = depth / 8;
    for (int i = 0; i < w * h * bytes; ++i) {
        // With seed 9 the first two bytes are (0 + 279 + 0) & 0xff = 23 and (7 + 279 + 0) & 0xff =
        // 30; the seed keeps planes of different channels apart.
        plane.append(static_cast<char>((i * 7 + seed * 31 + (i / 5) * (i % 3)) & 0xff));
    }
    return plane;
}

// A 40 x 30 RGB document stored raw; PaintTestPicture supplies its merged image, so the tests only
// vary the layer section.
psd::Document BaseDocument(int version, int depth) {
    psd::Document document;
    document.version = version;
    document.width = 40;
    document.height = 30;
    document.depth = depth;
    document.mode = psd::ColorMode::RGB;
    document.compression = psd::Compression::Raw;
    psd::PaintTestPicture(document);
    return document;
}

// The rect is top, left, bottom, right, as the read-back checks bear out, so width is right -
// left. Each layer gets channels -1, 0, 1 and 2, each seeded by its own id.
psd::Layer PixelLayer(const QString& name, psd::Rect rect, int depth,
                      psd::Compression compression = psd::Compression::RLE) {
    psd::Layer layer;
    layer.name = name;
    layer.rect = rect;
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    // An empty rect gives planes of zero bytes, which is how the tests write layers without
    // pixels.
    for (const int16_t id : {int16_t(-1), int16_t(0), int16_t(1), int16_t(2)}) {
        layer.channels.push_back({id, Plane(w, h, depth, id), compression, std::nullopt});
    }
    return layer;
}

// Builds a layer whose only content is an "lsct" block; the tests read type 3 back as a group end
// and type 2 as a closed group start.
psd::Layer Divider(uint32_t type, const QByteArray& blendKey = QByteArray()) {
    psd::Layer layer;
    layer.name = type == 3 ? QStringLiteral("</Layer group>") : QStringLiteral("Group");
    QByteArray data = Be32(type);
    if (!blendKey.isEmpty()) {
        // The optional signature and key make the block carry a blend mode of its own; Divider(2,
        // "pass") is read back as pass-through.
        data += "8BIM" + blendKey;
    }
    layer.info.push_back({"lsct", data});
    return layer;
}

QByteArray UnicodeName(const QString& name) {
    // A 32-bit count of UTF-16 code units, then each unit big-endian, zero-padded to four bytes:
    // "L" gives 4 + 2 = 6 bytes, padded to 8.
    QByteArray data = Be32(static_cast<uint32_t>(name.size()));
    for (const QChar c : name) {
        data += Be16(c.unicode());
    }
    while (data.size() % 4 != 0) {
        data.append('\0');
    }
    return data;
}

// One 26-byte path record.
QByteArray PathRecord(uint16_t selector, const QByteArray& rest) {
    // The selector comes first, and zeros fill the rest to 26 bytes: PathRecord(8, Be16(1)) has 4
    // bytes of content and gets 22 zeros.
    QByteArray record = Be16(selector) + rest;
    record.append(26 - record.size(), '\0');
    return record;
}

// Each coordinate is fixed point with 24 fraction bits: 0.25 becomes 4194304 (0x00400000), and
// -0.25 becomes 0xFFC00000 once the signed value is cast to 32 bits unsigned.
QByteArray Point(double y, double x) {
    return Be32(static_cast<uint32_t>(static_cast<int32_t>(y * 16777216.0))) +
           Be32(static_cast<uint32_t>(static_cast<int32_t>(x * 16777216.0)));
}

// What one round trip yields: the file's path, the document as the engine opened it, and the
// layers it read from that document.
struct Fixture {
    QString path;
    engine::PsdDocument document;
    engine::LayerList layers;
};

Fixture WriteAndRead(const psd::Document& written, const QString& path) {
    // On a failed write the test is marked failed and an empty fixture comes back, with no
    // document and no layers read.
    if (!psd::WriteFile(written, path)) {
        QTest::qFail("The fixture cannot be written.", __FILE__, __LINE__);
        return {};
    }
    Fixture fixture;
    fixture.path = path;
    // The engine takes a byte path, so the name goes through Qt's local file-name encoding.
    fixture.document = engine::ReadPsdDocument(QFile::encodeName(path).toStdString());
    // ReadLayers works from the opened document alone, so the layer section is parsed only after
    // ReadPsdDocument has located it.
    fixture.layers = engine::ReadLayers(fixture.document);
    return fixture;
}

// Every row of a channel, decoded, one after the other.
// Every row of a channel; with `passOver`, the rows y % passOver == 0 are
// passed over and left out; with `roomPast`, each row is decoded into a
// buffer with room past its end.
QByteArray DecodeAll(const engine::PsdDocument& document, const engine::LayerChannel& channel,
                     const engine::LayerRect& rect, int passOver = 0, bool roomPast = false) {
    // The reader is sized by the rect passed in, which for a mask channel must be the mask's rect,
    // not the layer's.
    engine::LayerChannelRows rows(document, channel, static_cast<uint32_t>(rect.width()),
                                  static_cast<uint32_t>(rect.height()));
    QByteArray all;
    // With roomPast the buffer has kRowSlack spare bytes; only rowBytes of each row are appended
    // either way.
    std::vector<uint8_t> row(rows.rowBytes() + (roomPast ? engine::kRowSlack : 0));
    for (int64_t y = 0; y < rect.height(); ++y) {
        // Row 0 is always among those passed over when passOver > 0; skip() must still advance the
        // reader so later rows come from their own place.
        if (passOver > 0 && y % passOver == 0) {
            rows.skip();
            continue;
        }
        rows.next(row.data(), roomPast);
        all.append(reinterpret_cast<const char*>(row.data()),
                   static_cast<qsizetype>(rows.rowBytes()));
    }
    return all;
}

// A plane's rows without those y % passOver == 0.
QByteArray WithoutRows(const QByteArray& plane, qsizetype rowBytes, int passOver) {
    QByteArray kept;
    // Rows are counted by their byte offset, so a last row shorter than rowBytes still has mid()
    // take what remains.
    for (qsizetype y = 0; y * rowBytes < plane.size(); ++y) {
        // Keeps the same rows DecodeAll decodes: with passOver 3, rows 1, 2, 4, 5, 7 and so on.
        if (y % passOver != 0) {
            kept += plane.mid(y * rowBytes, rowBytes);
        }
    }
    return kept;
}

QString CorpusFolder() {
    // JOPALITE_SOURCE_DIR comes from the build; the folder counts as present only when its
    // manifest exists.
    const QString folder = QStringLiteral(JOPALITE_SOURCE_DIR "/../shared/corpus");
    return QFile::exists(folder + QStringLiteral("/manifest.tsv")) ? folder : QString();
}

}  // namespace

// QTest::addColumn and QFETCH need these types registered with Qt's meta-type system.
Q_DECLARE_METATYPE(psd::LayerMask)
Q_DECLARE_METATYPE(psd::Compression)

Q_DECLARE_METATYPE(std::optional<uint8_t>)
Q_DECLARE_METATYPE(std::optional<double>)

class EngineLayersTest : public QObject {
    Q_OBJECT

private slots:
    // Six rows, PSD (version 1) and PSB (version 2) each at 8, 16 and 32 bits; other data
    // functions call this one to reuse the grid.
    void versionsAndDepths_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("depth");
        for (const int version : {1, 2}) {
            for (const int depth : {8, 16, 32}) {
                QTest::addRow("%s %d bits", version == 1 ? "PSD" : "PSB", depth)
                    << version << depth;
            }
        }
    }

    // A group holding a clipped layer above a masked one: every field the
    // records state comes back, wherever the depth puts the layer info.
    void recordsReadBack_data() { versionsAndDepths_data(); }
    void recordsReadBack() {
        QFETCH(int, version);
        QFETCH(int, depth);
        psd::Document written = BaseDocument(version, depth);
        // A negative layer count is what the reader turns into compositeHasTransparency, checked
        // below.
        written.layerCount = -4;

        // Rect {1, 2, 5, 9} is top 1, left 2, bottom 5, right 9: a 7 x 4 layer, as the read-back
        // of each edge shows.
        psd::Layer base = PixelLayer(QStringLiteral("Base"), {1, 2, 5, 9}, depth);
        base.blendKey = "mul ";
        base.opacity = 200;
        base.flags = 2;
        // The mask rect {-1, -3, 2, 4} spans 2 - (-1) = 3 rows and 4 - (-3) = 7 columns, which is
        // why the -2 channel's plane is 7 x 3.
        base.mask = psd::LayerMask{};
        // The mask reaches above and left of the document, so negative coordinates must survive
        // the round trip.
        base.mask->rect = {-1, -3, 2, 4};
        base.mask->defaultColor = 255;
        base.mask->flags = 1 | 4;
        // A fifth channel, the user mask, stored with ZIP while the others use RLE, so one layer
        // mixes compressions.
        base.channels.push_back({-2, Plane(7, 3, depth, 9), psd::Compression::Zip, std::nullopt});
        base.blendingRanges = QByteArray::fromHex("0000ffff0000ffff");

        // The "luni" block below supplies the name read back, so this Pascal name must lose to it.
        psd::Layer clipped = PixelLayer(QStringLiteral("ignored"), {0, 0, 2, 3}, depth);
        clipped.clipped = true;
        clipped.flags = 1;
        clipped.blendKey = "lum ";
        // A non-ASCII name with a character outside Latin-1 checks the UTF-16 decoding of "luni".
        clipped.info.push_back({"luni", UnicodeName(QStringLiteral("Grüße ✓"))});
        // The first byte 0x80 is read back as fill opacity 128; "clbl" 0 and "infx" 1 come back as
        // blendClippedAsGroup false and blendInteriorElements true.
        clipped.info.push_back({"iOpa", QByteArray::fromHex("80000000")});
        clipped.info.push_back({"clbl", QByteArray::fromHex("00000000")});
        clipped.info.push_back({"infx", QByteArray::fromHex("01000000")});

        // Layers are listed bottom to top, so the group's end divider comes first and its start
        // last, the order checked on read.
        written.layers = {Divider(3), base, clipped, Divider(2, "pass")};
        // Blocks of the section's own, one of a length that is no multiple
        // of 4 and one with PSB's long length, before the Lr16/Lr32 block.
        written.globalInfo = {{"Txt2", QByteArray("odd")}, {"cinf", QByteArray(6, 'c')}};
        // The group start's own opacity, read back on the GroupStart entry.
        written.layers[3].opacity = 128;

        QTemporaryDir dir;
        const Fixture read = WriteAndRead(written, dir.filePath(QStringLiteral("layers.psd")));
        // The single check for the negative layer count set above.
        QVERIFY(read.layers.compositeHasTransparency);
        QCOMPARE(read.layers.layers.size(), size_t(4));

        // The reader keeps the written order: index 0 is the end divider, index 3 the group start.
        const Layer& end = read.layers.layers[0];
        QCOMPARE(int(end.kind), int(Layer::Kind::GroupEnd));

        const Layer& b = read.layers.layers[1];
        QCOMPARE(QString::fromStdString(b.name), QStringLiteral("Base"));
        QCOMPARE(int(b.kind), int(Layer::Kind::Pixels));
        QCOMPARE(b.rect.top, 1);
        QCOMPARE(b.rect.left, 2);
        QCOMPARE(b.rect.bottom, 5);
        QCOMPARE(b.rect.right, 9);
        QCOMPARE(int(b.blend), int(BlendMode::Multiply));
        QCOMPARE(int(b.opacity), 200);
        // Flags 2 reads back as hidden and flags 1 on the clipped layer as visible and
        // transparency protected.
        QVERIFY(!b.visible);
        QVERIFY(!b.clipped);
        QVERIFY(!b.transparencyProtected);
        QVERIFY(b.needs.empty());
        QCOMPARE(b.channels.size(), size_t(5));
        QCOMPARE(int(b.channels[4].id), -2);
        // Mask flags 1 | 4 read back as relative to the layer and inverted, with disabled clear;
        // defaultColor 255 comes through unchanged.
        QVERIFY(b.userMask);
        QCOMPARE(b.userMask->rect.left, -3);
        QCOMPARE(b.userMask->rect.bottom, 2);
        QCOMPARE(int(b.userMask->defaultColor), 255);
        QVERIFY(b.userMask->relativeToLayer);
        QVERIFY(b.userMask->inverted);
        QVERIFY(!b.userMask->disabled);
        QVERIFY(!b.realMask);

        const Layer& c = read.layers.layers[2];
        // The name is the one from "luni", not the record's "ignored".
        QCOMPARE(QString::fromStdString(c.name), QStringLiteral("Grüße ✓"));
        QVERIFY(c.clipped);
        QVERIFY(c.visible);
        QVERIFY(c.transparencyProtected);
        QCOMPARE(int(c.blend), int(BlendMode::Luminosity));
        QCOMPARE(int(c.fillOpacity), 128);
        QVERIFY(!c.blendClippedAsGroup);
        QVERIFY(c.blendInteriorElements);
        QVERIFY(!c.userMask);

        const Layer& group = read.layers.layers[3];
        QCOMPARE(int(group.kind), int(Layer::Kind::GroupStart));
        // Type 2 in "lsct" is a closed group, so groupOpen is false; its blend mode comes from the
        // divider's own key, "pass".
        QVERIFY(!group.groupOpen);
        QCOMPARE(int(group.blend), int(BlendMode::PassThrough));
        QCOMPARE(int(group.opacity), 128);
        QCOMPARE(QString::fromStdString(group.name), QStringLiteral("Group"));

        // The channels lie one after the other, each at its compression code.
        for (const Layer& layer : read.layers.layers) {
            for (const engine::LayerChannel& channel : layer.channels) {
                // Each channel's bytes must lie inside the layer section the document reports,
                // whatever layer or compression they belong to.
                QVERIFY(channel.offset >= read.document.layerSectionOffset);
                QVERIFY(channel.offset + channel.length <=
                        read.document.layerSectionOffset + read.document.layerSectionLength);
            }
        }
        // The first two channels of "Base" are stored back to back, with no gap or header between
        // them.
        QCOMPARE(b.channels[1].offset, b.channels[0].offset + b.channels[0].length);
        const engine::LayerRect maskRect = b.userMask->rect;
        // Decoding over the mask's 7 x 3 rect returns the exact plane written for channel -2.
        QCOMPARE(DecodeAll(read.document, b.channels[4], maskRect), Plane(7, 3, depth, 9));
    }

    // Every layout of the mask data real files use: the parameters right
    // after the flags without a real mask, after the real mask with one; a
    // mask rendered from vector data takes the vector parameters.
    void maskData_data() {
        // Each row gives the mask to write and the user and real density and feather the reader
        // must report for it.
        QTest::addColumn<psd::LayerMask>("mask");
        QTest::addColumn<double>("density");
        QTest::addColumn<double>("feather");
        QTest::addColumn<bool>("hasReal");
        QTest::addColumn<double>("realDensity");
        QTest::addColumn<double>("realFeather");
        psd::LayerMask plain;
        plain.rect = {2, 3, 12, 13};
        // Mask data with no optional parts; density falls back to 1.0 and feather to 0.0.
        QTest::addRow("20 bytes") << plain << 1.0 << 0.0 << false << 1.0 << 0.0;
        psd::LayerMask parameters = plain;
        parameters.userDensity = 51;
        parameters.userFeather = 6.0;
        // userDensity 51 is read as 51 / 255 = 0.2.
        QTest::addRow("parameters, no real mask")
            << parameters << 0.2 << 6.0 << false << 1.0 << 0.0;
        psd::LayerMask real = plain;
        real.realRect = psd::Rect{0, 0, 30, 40};
        real.realDefaultColor = 255;
        // A real mask without parameters; its density and feather are also the fallback 1.0 and
        // 0.0.
        QTest::addRow("real mask, 36 bytes") << real << 1.0 << 0.0 << true << 1.0 << 0.0;
        psd::LayerMask both = real;
        both.flags = 8;
        both.userDensity = 191;
        both.userFeather = 3.0;
        both.vectorFeather = 2.0;
        // Flags 8 makes the user mask take the vector parameters (feather 2.0, density falling
        // back to 1.0), while the user ones, 191 / 255 and 3.0, go to the real mask.
        QTest::addRow("real mask then parameters")
            << both << 1.0 << 2.0 << true << 191 / 255.0 << 3.0;
        psd::LayerMask densities = real;
        densities.flags = 8;
        densities.userDensity = 64;
        densities.vectorDensity = 128;
        // With flags 8, vectorDensity 128 becomes the user mask's 128 / 255 and userDensity 64 the
        // real mask's 64 / 255; feathers stay 0.0.
        QTest::addRow("densities only")
            << densities << 128 / 255.0 << 0.0 << true << 64 / 255.0 << 0.0;
    }
    void maskData() {
        QFETCH(psd::LayerMask, mask);
        QFETCH(double, density);
        QFETCH(double, feather);
        QFETCH(bool, hasReal);
        QFETCH(double, realDensity);
        QFETCH(double, realFeather);
        psd::Document written = BaseDocument(1, 8);
        psd::Layer layer = PixelLayer(QStringLiteral("masked"), {0, 0, 4, 4}, 8);
        layer.mask = mask;
        layer.info.push_back({"luni", UnicodeName(QStringLiteral("masked"))});
        written.layers = {layer};
        QTemporaryDir dir;
        const Fixture read = WriteAndRead(written, dir.filePath(QStringLiteral("mask.psd")));
        // A single layer, so index 0 is it; at() throws rather than reading past an empty list.
        const Layer& l = read.layers.layers.at(0);
        QVERIFY(l.userMask);
        QCOMPARE(l.userMask->rect.top, 2);
        QCOMPARE(l.userMask->rect.right, 13);
        // Exact comparison holds because each expected density is the same byte / 255 division the
        // reader makes.
        QCOMPARE(l.userMask->density, density);
        QCOMPARE(l.userMask->feather, feather);
        // Bit 8 of the written flags is what the reader reports as fromVector.
        QCOMPARE(l.userMask->fromVector, (mask.flags & 8) != 0);
        QCOMPARE(bool(l.realMask), hasReal);
        if (hasReal) {
            QCOMPARE(l.realMask->rect.bottom, 30);
            QCOMPARE(l.realMask->rect.right, 40);
            QCOMPARE(int(l.realMask->defaultColor), 255);
            QCOMPARE(l.realMask->density, realDensity);
            QCOMPARE(l.realMask->feather, realFeather);
        }
        // The luni block after the mask data is where it should be.
        QCOMPARE(QString::fromStdString(l.name), QStringLiteral("masked"));
    }

    void vectorMask_data() {
        QTest::addColumn<int>("version");
        QTest::addRow("PSD") << 1;
        QTest::addRow("PSB") << 2;
    }
    void vectorMask() {
        QFETCH(int, version);
        // A version of 3 and flags 1 | 4; the flags are read back as inverted and disabled with
        // notLinked clear.
        QByteArray paths = Be32(3) + Be32(1 | 4);
        // Seven 26-byte records follow, 8 + 7 x 26 = 190 bytes, padded below to 192.
        paths += PathRecord(6, {});
        // Selector 8 with value 1 is what sets startsFilled.
        paths += PathRecord(8, Be16(1));
        // Selector 0 opens a closed subpath of two knots with operation 2, read as Subtract.
        paths += PathRecord(0, Be16(2) + Be16(2));
        // Each knot record holds three points, y before x: the point before, the anchor and the
        // point after, as the checks below read them.
        paths += PathRecord(1, Point(0.25, 0.5) + Point(0.5, 0.5) + Point(0.75, 0.5));
        paths += PathRecord(2, Point(0.5, 0.25) + Point(0.5, 0.0) + Point(-0.25, 1.0));
        // Selector 3 opens an open subpath of one knot; an operation of 0xffff reads as SameShape.
        paths += PathRecord(3, Be16(1) + Be16(0xffff));
        // The open subpath's single knot; a coordinate of 1 is 0x01000000, still inside 32 bits.
        paths += PathRecord(5, Point(1, 1) + Point(1, 1) + Point(1, 1));
        paths.append(2, '\0');  // Photoshop pads the block to 4 bytes
        psd::Document written = BaseDocument(version, 8);
        psd::Layer shape = PixelLayer(QStringLiteral("shape"), {0, 0, 30, 40}, 8);
        shape.info.push_back({"vmsk", paths});
        written.layers = {shape};
        QTemporaryDir dir;
        const Fixture read = WriteAndRead(written, dir.filePath(QStringLiteral("paths.psd")));
        const Layer& l = read.layers.layers.at(0);
        QVERIFY(l.vectorMask);
        const engine::VectorMask& mask = *l.vectorMask;
        QVERIFY(mask.inverted);
        QVERIFY(!mask.notLinked);
        QVERIFY(mask.disabled);
        QVERIFY(mask.startsFilled);
        // The fill rule and initial fill records make no paths; only the two subpath headers do.
        QCOMPARE(mask.paths.size(), size_t(2));
        QVERIFY(mask.paths[0].closed);
        QCOMPARE(int(mask.paths[0].operation), int(engine::PathOperation::Subtract));
        // 0.25 of 30 rows is 7.5 and 0.5 of 40 columns is 20.0; the after point's -0.25 gives
        // -7.5, so points may lie outside the document.
        QCOMPARE(mask.paths[0].knots.size(), size_t(2));
        // y then x, as fractions of the document's 30 rows and 40 columns.
        QCOMPARE(mask.paths[0].knots[0].before.y, 7.5);
        QCOMPARE(mask.paths[0].knots[0].before.x, 20.0);
        QCOMPARE(mask.paths[0].knots[0].after.y, 22.5);
        QCOMPARE(mask.paths[0].knots[1].anchor.x, 0.0);
        QCOMPARE(mask.paths[0].knots[1].after.y, -7.5);
        QCOMPARE(mask.paths[0].knots[1].after.x, 40.0);
        QVERIFY(!mask.paths[1].closed);
        QCOMPARE(int(mask.paths[1].operation), int(engine::PathOperation::SameShape));
        QCOMPARE(mask.paths[1].knots.size(), size_t(1));
        QVERIFY(l.needs.empty());
    }

    // What makes a layer need more than its stored pixels, and what looks
    // like it but does not.
    void needs_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("pixels");
        QTest::addColumn<QString>("needs");
        const QString effects = QStringLiteral("has layer effects");
        // Effects read from their descriptor are the renderer's to draw or
        // refuse; an enabled effect of a kind no reader knows is refused here.
        QTest::addRow("lfx2 on") << QByteArray("lfx2") << descriptor::Effects(true, true) << true
                                 << QString();
        // A descriptor of one item whose key no reader knows, holding only an enabled switch.
        QByteArray unknown = descriptor::U32(0) + descriptor::U32(16) + descriptor::Head("null", 1);
        unknown += descriptor::Item(
            "newF",
            descriptor::Object("newF", 1, descriptor::Item("enab", descriptor::Bool(true))));
        QTest::addRow("lfx2, an effect of unknown kind")
            << QByteArray("lfx2") << unknown << true << effects;
        QTest::addRow("lfx2, every effect off")
            << QByteArray("lfx2") << descriptor::Effects(true, false) << true << QString();
        QTest::addRow("lfx2, master switch off")
            << QByteArray("lfx2") << descriptor::Effects(false, true) << true << QString();
        QTest::addRow("lmfx on") << QByteArray("lmfx") << descriptor::Effects(true, true) << true
                                 << QString();
        // lrFX: common state (visible), then a drop shadow, enabled or not.
        auto oldEffects = [](bool visible, bool enabled) {
            // Two 16-bit words, the second 2, as many as the blocks that follow.
            QByteArray data = Be16(0) + Be16(2);
            data += "8BIMcmnS" + Be32(7) + Be32(0) + QByteArray(1, visible ? 1 : 0) + Be16(0);
            QByteArray shadow(51, '\0');
            // Byte 38 of the shadow's 51 bytes is the one the tests toggle to enable or disable
            // it.
            shadow[38] = enabled ? 1 : 0;
            data += "8BIMdsdw" + Be32(51) + shadow;
            // The block here is 23 + 63 = 86 bytes, so 2 zeros pad it to 88; a size already a
            // multiple of 4 would get 4 more.
            data.append(4 - data.size() % 4, '\0');
            return data;
        };
        QTest::addRow("lrFX on") << QByteArray("lrFX") << oldEffects(true, true) << true << effects;
        QTest::addRow("lrFX, shadow off")
            << QByteArray("lrFX") << oldEffects(true, false) << true << QString();
        QTest::addRow("lrFX, hidden")
            << QByteArray("lrFX") << oldEffects(false, true) << true << QString();
        // The same bytes are used with and without pixels, so only the empty rect makes the
        // difference.
        const QByteArray solid = Be32(16) + QByteArray(60, '\0');
        QTest::addRow("fill without pixels") << QByteArray("SoCo") << solid << false
                                             << QStringLiteral("is a fill layer without pixels");
        QTest::addRow("fill with pixels") << QByteArray("SoCo") << solid << true << QString();
        // Shallow knockout is drawn (within a group: the renderer's to check).
        QTest::addRow("shallow knockout")
            << QByteArray("knko") << QByteArray::fromHex("01000000") << true << QString();
        QTest::addRow("knockout of another kind")
            << QByteArray("knko") << QByteArray::fromHex("02000000") << true
            << QStringLiteral("uses knockout of the unknown kind 2");
        QTest::addRow("no knockout")
            << QByteArray("knko") << QByteArray::fromHex("00000000") << true << QString();
        // An empty key means the data goes in as blending ranges, not as an info block.
        QTest::addRow("Blend If") << QByteArray() << QByteArray::fromHex("0010ffff") << true
                                  << QStringLiteral("uses Blend If");
        QTest::addRow("default ranges")
            << QByteArray() << QByteArray::fromHex("0000ffff0000ffff") << true << QString();
        // An artboard's background is drawn, whatever it is; a colour of the
        // user's in a model the document has not is not.
        QTest::addRow("artboard on a colour in no model")
            << QByteArray("artb") << descriptor::Artboard(4) << true
            << QStringLiteral("is an artboard whose background colour is in another colour model");
        QTest::addRow("artboard on black")
            << QByteArray("artd") << descriptor::Artboard(2) << true << QString();
        QTest::addRow("artboard on white")
            << QByteArray("artb") << descriptor::Artboard(1) << true << QString();
        QTest::addRow("unknown blend mode")
            << QByteArray("mode") << QByteArray("zzzz") << true
            << QStringLiteral("has the unknown blend mode \"zzzz\"");
    }
    void needs() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(bool, pixels);
        QFETCH(QString, needs);
        psd::Document written = BaseDocument(1, 8);
        psd::Layer layer =
            PixelLayer(QStringLiteral("layer"), pixels ? psd::Rect{0, 0, 3, 3} : psd::Rect{}, 8);
        // Three ways to place the data: blending ranges, the record's blend key for "mode", or an
        // additional-info block under the key.
        if (key.isEmpty()) {
            layer.blendingRanges = data;
        } else if (key == "mode") {
            layer.blendKey = data;
        } else {
            layer.info.push_back({key, data});
        }
        written.layers = {layer};
        QTemporaryDir dir;
        const Fixture read = WriteAndRead(written, dir.filePath(QStringLiteral("needs.psd")));
        QCOMPARE(QString::fromStdString(read.layers.layers.at(0).needs), needs);
        // Only the descriptor effect keys produce readable effects; the others leave the list
        // empty.
        if (key == "lfx2" || key == "lmfx") {
            // The enabled drop shadow, read for the renderer, and nothing when it is off.
            const bool on = data == descriptor::Effects(true, true);
            QCOMPARE(read.layers.layers.at(0).effects.size(), size_t(on ? 1 : 0));
        }
    }

    // An adjustment layer's block is kept as it is, for the renderer to make
    // a function of (or to refuse by its kind).
    void adjustmentBlocksAreKept() {
        for (const char* key : {"levl", "curv", "hue2", "selc", "expA", "CgEd", "clrL", "nvrt"}) {
            psd::Document written = BaseDocument(1, 8);
            psd::Layer layer = PixelLayer(QStringLiteral("layer"), psd::Rect{}, 8);
            // Five bytes, not a multiple of four, so the stored block is longer than the data.
            const QByteArray data = QByteArray::fromHex("0102030405");
            layer.info.push_back({QByteArray(key), data});
            written.layers = {layer};
            QTemporaryDir dir;
            const Fixture read = WriteAndRead(written, dir.filePath(QStringLiteral("a.psd")));
            const engine::Layer& l = read.layers.layers.at(0);
            QVERIFY2(l.adjustment.has_value(), key);
            QCOMPARE(engine::KeyName(l.adjustment->key), std::string(key));
            // The writer pads the block to four bytes.
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(l.adjustment->data.data()), 5), data);
            QVERIFY(l.needs.empty());
        }
    }

    // A descriptor that cannot be read refuses the layers, naming its block
    // and its layer, rather than guessing what it would have said.
    void malformedDescriptor_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("message");
        QByteArray cut = descriptor::Effects(true, true);
        // Dropping the last 8 bytes leaves the descriptor claiming an item it no longer holds.
        cut.chop(8);
        QTest::addRow("effects cut short")
            << QByteArray("lfx2") << cut
            << QStringLiteral(
                   "The descriptor of the layer effects of layer \"layer\" counts 1 for "
                   "items, more than it holds.");
        QTest::addRow("artboard of an unknown type")
            << QByteArray("artb")
            << descriptor::U32(16) + descriptor::Head("artboard", 1) + descriptor::Id("what") +
                   QByteArray("zzzz") + QByteArray(4, '\0')
            << QStringLiteral(
                   "The descriptor of the artboard of layer \"layer\" has an item of "
                   "the unknown type \"zzzz\".");
    }
    void malformedDescriptor() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(QString, message);
        psd::Document written = BaseDocument(1, 8);
        psd::Layer layer = PixelLayer(QStringLiteral("layer"), psd::Rect{0, 0, 3, 3}, 8);
        layer.info.push_back({key, data});
        written.layers = {layer};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("malformed.psd"));
        // Written directly instead of through WriteAndRead, so that ReadLayers can run inside the
        // try below.
        QVERIFY(psd::WriteFile(written, path));
        const engine::PsdDocument document =
            engine::ReadPsdDocument(QFile::encodeName(path).toStdString());
        // The document opens; only reading the layers must fail.
        try {
            engine::ReadLayers(document);
            QFAIL("A malformed descriptor was taken.");
        } catch (const engine::FormatError& error) {
            // startsWith lets the message carry further text after the part checked; the full
            // message is shown on failure.
            QVERIFY2(QString::fromStdString(error.message).startsWith(message),
                     error.message.c_str());
        }
    }

    // A fill layer's pixels hold its shape at full density; a vector mask
    // thinned or feathered would show the fill beyond them, which only its
    // content could draw (this one's "SoCo" holds no colour to draw).
    void softVectorMaskOfAFill_data() {
        QTest::addColumn<std::optional<uint8_t>>("density");
        QTest::addColumn<std::optional<double>>("feather");
        QTest::addColumn<QString>("needs");
        const QString soft = QStringLiteral("has a vector mask with a density or feather");
        QTest::newRow("sharp") << std::optional<uint8_t>() << std::optional<double>() << QString();
        QTest::newRow("density 50 %")
            << std::optional<uint8_t>(128) << std::optional<double>() << soft;
        QTest::newRow("feather 2 px")
            << std::optional<uint8_t>() << std::optional<double>(2.0) << soft;
    }
    void softVectorMaskOfAFill() {
        QFETCH(std::optional<uint8_t>, density);
        QFETCH(std::optional<double>, feather);
        QFETCH(QString, needs);
        psd::Document written = BaseDocument(1, 8);
        psd::Layer shape = PixelLayer(QStringLiteral("shape"), {0, 0, 3, 3}, 8);
        shape.info.push_back({"SoCo", Be32(16) + QByteArray(60, '\0')});
        // A vector mask of version 3 with flags 0 and no path records.
        shape.info.push_back({"vmsk", Be32(3) + Be32(0)});
        psd::LayerMask mask;
        mask.rect = {0, 0, 3, 3};
        // With flag 8 the vector density and feather, not the user ones, are what apply to this
        // mask.
        mask.flags = 8;  // the vector mask's rendering
        mask.vectorDensity = density;
        mask.vectorFeather = feather;
        shape.mask = mask;
        // Nine bytes of 255 fill the 3 x 3 mask, so the mask channel itself hides nothing.
        shape.channels.push_back(
            {-2, QByteArray(9, char(255)), psd::Compression::Raw, std::nullopt});
        written.layers = {shape};
        QTemporaryDir dir;
        const Fixture read = WriteAndRead(written, dir.filePath(QStringLiteral("soft.psd")));
        const engine::Layer& layer = read.layers.layers.at(0);
        QVERIFY(layer.pixelsHoldShape);
        QCOMPARE(QString::fromStdString(layer.needs), needs);
    }

    // A shape layer whose pixels Photoshop left out: its vector mask and fill
    // are all there is to draw.
    void shapeWithoutPixels() {
        psd::Document written = BaseDocument(1, 8);
        psd::Layer shape = PixelLayer(QStringLiteral("shape"), {}, 8);
        shape.info.push_back({"vmsk", Be32(3) + Be32(0)});
        // With the empty rect, "vmsk" together with "vogk" is what makes the reader call it a
        // shape layer without pixels.
        shape.info.push_back({"vogk", Be32(1) + Be32(16)});
        written.layers = {shape};
        QTemporaryDir dir;
        const Fixture read = WriteAndRead(written, dir.filePath(QStringLiteral("shape.psd")));
        QCOMPARE(QString::fromStdString(read.layers.layers.at(0).needs),
                 QStringLiteral("is a shape layer without pixels"));
    }

    // Every compression at every depth, PSD and PSB: the rows come back as
    // written, a row at a time, whatever the width (an odd one checks that
    // 32-bit prediction regroups by the row's own width).
    void channelRows_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("depth");
        QTest::addColumn<psd::Compression>("compression");
        const std::pair<psd::Compression, const char*> compressions[] = {
            {psd::Compression::Raw, "raw"},
            {psd::Compression::RLE, "RLE"},
            {psd::Compression::Zip, "ZIP"},
            {psd::Compression::ZipPredicted, "ZIP predicted"}};
        for (const int version : {1, 2}) {
            for (const int depth : {8, 16, 32}) {
                for (const auto& [compression, name] : compressions) {
                    QTest::addRow("%s %d bits %s", version == 1 ? "PSD" : "PSB", depth, name)
                        << version << depth << compression;
                }
            }
        }
    }
    void channelRows() {
        QFETCH(int, version);
        QFETCH(int, depth);
        QFETCH(psd::Compression, compression);
        psd::Document written = BaseDocument(version, depth);
        // Long enough rows that PackBits runs past 128 bytes.
        psd::Layer layer =
            PixelLayer(QStringLiteral("rows"), {-3, -5, 17, 200}, depth, compression);
        // Channel 0 becomes 0x42 throughout; the rect is 20 rows by 205 columns, an odd width, so
        // at 8 bits each row is one long run.
        layer.channels[1].plane.fill('\x42');  // runs for PackBits
        // A second layer with an empty rect, whose channels must decode to nothing.
        written.layers = {layer, PixelLayer(QStringLiteral("empty"), {}, depth, compression)};
        QTemporaryDir dir;
        const Fixture read = WriteAndRead(written, dir.filePath(QStringLiteral("rows.psd")));
        const Layer& l = read.layers.layers.at(0);
        // Channels are compared by position, so the reader keeps the written order -1, 0, 1, 2.
        for (size_t c = 0; c < l.channels.size(); ++c) {
            QCOMPARE(DecodeAll(read.document, l.channels[c], l.rect), layer.channels[c].plane);
            // Rows passed over leave the others where they were.
            QCOMPARE(DecodeAll(read.document, l.channels[c], l.rect, 3),
                     WithoutRows(layer.channels[c].plane, l.rect.width() * depth / 8, 3));
            // The same rows decoded into buffers with slack must not differ from the tight decode.
            QCOMPARE(DecodeAll(read.document, l.channels[c], l.rect, 0, true),
                     layer.channels[c].plane);
        }
        const Layer& empty = read.layers.layers.at(1);
        QCOMPARE(DecodeAll(read.document, empty.channels[0], empty.rect), QByteArray());
        // Past the last row there is none.
        engine::LayerChannelRows rows(read.document, l.channels[0], 0, 0);
        uint8_t byte = 0;
        // With zero width and zero rows the single byte is never written to before the throw.
        QVERIFY_THROWS_EXCEPTION(engine::FormatError, rows.next(&byte));
    }

    // Stored rows of one channel each made pixels of interleaved floats, for
    // every channel count and depth and for widths on either side of four
    // pixels: each sample as SamplesToFloats makes it alone.
    void samplesToPixels() {
        for (const int depth : {8, 16, 32}) {
            for (const size_t channels : {size_t(1), size_t(3), size_t(4)}) {
                // Counts 4 and 5 sit on either side of four pixels, 0 checks an empty row and 9 a
                // longer one.
                for (const size_t count : {size_t(0), size_t(1), size_t(4), size_t(5), size_t(9)}) {
                    const size_t bytes = size_t(depth / 8);
                    std::vector<std::vector<uint8_t>> rows(channels);
                    std::vector<const uint8_t*> starts;
                    for (size_t c = 0; c < channels; ++c) {
                        for (size_t i = 0; i < count * bytes; ++i) {
                            // 32 bits: 0x3f.. or 0x40.. leading bytes, finite floats.
                            const uint8_t value = uint8_t(37 * i + 91 * c + 5);
                            rows[c].push_back(
                                depth == 32 && i % 4 == 0 ? uint8_t(0x3f + (value & 1)) : value);
                        }
                        starts.push_back(rows[c].data());
                    }
                    // One extra slot holding -1 shows whether anything is written past channels x
                    // count values.
                    std::vector<float> out(channels * count + 1, -1.0f);
                    // The output interleaves channels: pixel x, channel c lands at x * channels +
                    // c, as the loop below checks.
                    engine::SamplesToPixels(starts.data(), channels, count, depth, out.data());
                    for (size_t x = 0; x < count; ++x) {
                        for (size_t c = 0; c < channels; ++c) {
                            float alone = 0;
                            // The reference converts one sample at a time, so grouping by four
                            // must not change any value.
                            engine::SamplesToFloats(rows[c].data() + x * bytes, 1, depth, &alone,
                                                    1);
                            QCOMPARE(out[x * channels + c], alone);
                        }
                    }
                    QCOMPARE(out.back(), -1.0f);  // nothing written past the row
                }
            }
        }
    }

    // Damaged sections and channels: each is told as a FormatError, by the
    // records' reader or by the rows' reader, never a crash or a read out of
    // place (the sanitizer run is where that shows).
    void malformed_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("damage");
        for (const int version : {1, 2}) {
            for (const char* damage :
                 {"count beyond records", "channel length past section", "extra length past record",
                  "mask length past extra", "blend signature", "luni length", "path record kind",
                  "info length past extra", "raw too short", "RLE lengths too long",
                  "RLE row too long", "ZIP damaged", "ZIP cut", "unknown compression",
                  "no compression code", "wider than any layer", "channel of no kind"}) {
                QTest::addRow("%s %s", version == 1 ? "PSD" : "PSB", damage)
                    << version << QString::fromLatin1(damage);
            }
        }
    }
    void malformed() {
        QFETCH(int, version);
        QFETCH(QString, damage);
        // PSB widens some length fields from 4 to 8 bytes, which changes the offsets computed
        // below.
        const bool big = version == 2;
        psd::Document written = BaseDocument(version, 8);
        // Rect {0, 0, 6, 5} is 6 rows of 5 columns, 30 bytes per 8-bit channel.
        psd::Layer layer = PixelLayer(QStringLiteral("L"), {0, 0, 6, 5}, 8);
        layer.info.push_back({"luni", UnicodeName(QStringLiteral("L"))});
        // A vector mask with one path record, so the record kind can be damaged below.
        layer.info.push_back({"vmsk", Be32(3) + Be32(0) + PathRecord(0, Be16(0))});
        psd::LayerChannel& first = layer.channels[0];
        if (damage == "raw too short") {
            // Code 0 (raw) followed by 29 bytes, one short of the 30 the channel needs.
            first.storedBytes = Be16(0) + QByteArray(29, '\0');
        } else if (damage == "RLE lengths too long") {
            // Code 1 (RLE) with a first row claiming 2000 bytes, far more than the channel holds.
            first.storedBytes = Be16(1) + Be16(2000) + QByteArray(12, '\0');
        } else if (damage == "RLE row too long") {
            // Six row counts of 2 total 12, matching the 12 bytes that follow, so only the content
            // of the first row is at fault.
            QByteArray rows = Be16(1);
            for (int y = 0; y < 6; ++y) {
                rows += Be16(2);
            }
            rows += QByteArray::fromHex("04010203040506070809");  // a literal past the row
            first.storedBytes = rows + QByteArray(2, '\0');
        } else if (damage == "ZIP damaged") {
            first.storedBytes = Be16(2) + QByteArray::fromHex("789c0000ffffffff");
        } else if (damage == "ZIP cut") {
            first.compression = psd::Compression::Zip;
            first.storedBytes = Be16(2) + QByteArray::fromHex("789c636060");
        } else if (damage == "unknown compression") {
            // Code 7 is none of the four compressions the format defines.
            first.storedBytes = Be16(7) + QByteArray(30, '\0');
        } else if (damage == "no compression code") {
            // One byte, too short even for the two-byte compression code.
            first.storedBytes = QByteArray(1, '\0');
        }
        if (damage == "channel of no kind") {
            first.id = -7;
        }
        if (damage == "wider than any layer") {
            // One row of 2097152 columns, beyond any width the reader accepts.
            layer.rect = {0, 0, 1, 1 << 21};
            for (psd::LayerChannel& channel : layer.channels) {
                // Each channel declares raw and holds 4 bytes, so the width alone must be refused.
                channel.storedBytes = Be16(0) + QByteArray(4, '\0');
            }
        }
        written.layers = {layer};
        // Encode gives the file's bytes in memory, so fields can be damaged before anything is
        // written.
        QByteArray bytes = psd::Encode(written);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("damaged.psd"));
        // Where things lie: the section's start, then its layer info.
        {
            // The undamaged bytes are written first so the engine can report where the layer
            // section begins.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        const engine::PsdDocument good =
            engine::ReadPsdDocument(QFile::encodeName(path).toStdString());
        // The section's length field is 4 bytes in PSD and 8 in PSB, so the layer count follows it
        // at offset + width.
        const int width = big ? 8 : 4;
        const qsizetype count = qsizetype(good.layerSectionOffset) + width;
        // After the 2-byte count: 16 bytes of rect, 2 of channel count and 2 of the first
        // channel's id, so the first channel length starts offset + 4 + 22 = offset + 26 in PSD.
        const qsizetype firstLength = count + 2 + 16 + 2 + 2;
        // indexOf finds the first match, the single layer's blend signature and key.
        const qsizetype blend = bytes.indexOf("8BIMnorm");
        // The 8 bytes of signature and key plus opacity, clipping, flags and a filler byte put the
        // extra data length 12 bytes on.
        const qsizetype extra = blend + 12;
        // Writes a 32-bit big-endian value into the damaged copy at the given offset.
        auto put32 = [&](qsizetype at, uint32_t value) { qToBigEndian(value, bytes.data() + at); };
        if (damage == "count beyond records") {
            // A count of 3 with a single record written.
            qToBigEndian(uint16_t(3), bytes.data() + count);
        } else if (damage == "channel length past section") {
            // The low four bytes of the length field, which is wide in PSB, so both versions get
            // the same huge value.
            put32(firstLength + width - 4, 0x7fffff00u);
        } else if (damage == "extra length past record") {
            put32(extra, 0x00ffff00u);
        } else if (damage == "mask length past extra") {
            // The mask data length sits just after the extra data length.
            put32(extra + 4, 4000);
        } else if (damage == "blend signature") {
            bytes[blend] = 'X';
        } else if (damage == "luni length") {
            // Past the 4-byte key and 4-byte block length lies the name's character count.
            put32(bytes.indexOf("luni") + 4 + 4, 0x40000000u);
        } else if (damage == "path record kind") {
            // Past the key, the block length and the 8 bytes of version and flags lies the first
            // record's selector; 9 is no kind the reader knows.
            qToBigEndian(uint16_t(9), bytes.data() + bytes.indexOf("vmsk") + 4 + 4 + 8);
        } else if (damage == "info length past extra") {
            // The block length now runs past the end of the extra data that holds it.
            put32(bytes.indexOf("vmsk") + 4, 0x10000u);
        }
        {
            // The damaged bytes replace the good file at the same path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        // For some damage the document itself still opens; the throw is expected from the layers
        // or their rows.
        const engine::PsdDocument document =
            engine::ReadPsdDocument(QFile::encodeName(path).toStdString());
        // Either ReadLayers or any row decode may throw; the test only needs one FormatError,
        // whichever raises it.
        QVERIFY_THROWS_EXCEPTION(engine::FormatError, {
            const engine::LayerList list = engine::ReadLayers(document);
            for (const Layer& l : list.layers) {
                for (const engine::LayerChannel& channel : l.channels) {
                    DecodeAll(document, channel, l.rect);
                }
            }
        });
    }

    // Every layered document of the corpus that is not damaged on purpose:
    // its layers read and every channel's rows decode.
    void corpusLayersRead_data() {
        QTest::addColumn<QString>("path");
        const QString folder = CorpusFolder();
        // QSKIP in a data function skips the whole test.
        if (folder.isEmpty()) {
            QSKIP("the corpus does not lie beside the project");
        }
        QFile manifest(folder + QStringLiteral("/manifest.tsv"));
        if (!manifest.open(QIODevice::ReadOnly)) {
            QSKIP("the corpus's manifest cannot be read");
        }
        // Columns are found by header name, so their order in the manifest does not matter.
        const QStringList header = QString::fromUtf8(manifest.readLine()).trimmed().split('\t');
        auto column = [&](const char* name) { return header.indexOf(QLatin1String(name)); };
        while (!manifest.atEnd()) {
            // chopped(1) drops each line's final newline.
            const QStringList cells = QString::fromUtf8(manifest.readLine()).chopped(1).split('\t');
            // Only rows that are not marked suspect, whose header reads and which have layers are
            // kept; a row with the wrong number of cells is passed over.
            if (cells.size() != header.size() || !cells[column("suspect")].isEmpty() ||
                cells[column("header_ok")] != QLatin1String("yes") ||
                cells[column("has_layers")] != QLatin1String("yes")) {
                continue;
            }
            const QString path = cells[column("path")];
            // The row is named by its relative path, while the full path is what the test opens.
            QTest::newRow(path.toUtf8().constData()) << folder + '/' + path;
        }
    }
    void corpusLayersRead() {
        QFETCH(QString, path);
        // Checked again since the test runs with its data even when the data function added no
        // rows.
        if (CorpusFolder().isEmpty()) {
            QSKIP("The corpus does not lie beside the project.");
        }
        try {
            const engine::PsdDocument document =
                engine::ReadPsdDocument(QFile::encodeName(path).toStdString());
            const engine::LayerList list = engine::ReadLayers(document);
            QVERIFY(!list.layers.empty());
            for (const Layer& layer : list.layers) {
                for (const engine::LayerChannel& channel : layer.channels) {
                    engine::LayerRect rect = layer.rect;
                    // Mask channels are decoded over their own mask's rect, since their row count
                    // and width follow the mask, not the layer.
                    if (channel.id == -2 && layer.userMask) {
                        rect = layer.userMask->rect;
                    } else if (channel.id == -3 && layer.realMask) {
                        rect = layer.realMask->rect;
                    }
                    // Each decode also checks that every row's stored data is consistent with the
                    // rect, since it throws otherwise.
                    const QByteArray rows = DecodeAll(document, channel, rect);
                    // Decoded size must be width x height x bytes per sample, so no row came back
                    // short.
                    QCOMPARE(rows.size(),
                             qsizetype(rect.width() * rect.height() * (document.depth / 8)));
                }
            }
        } catch (const engine::FormatError& error) {
            QFAIL(error.message.c_str());
        }
    }
};

// Creates the application and runs every private slot with its data; the moc include is needed
// because the Q_OBJECT class lives in this file.
QTEST_MAIN(EngineLayersTest)
#include "tst_engine_layers.moc"
