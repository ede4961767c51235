// The descriptor reader: every item type written by hand and read back,
// nested objects and lists, the typed look-ups, real blocks from the corpus
// compared with what psd-tools 1.9 reads from them, and malformed
// descriptors refused with their message.
#include "Descriptor.h"
#include "DescriptorBytes.h"
#include "LayerRecords.h"
#include "PsdDocument.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <cmath>

using namespace descriptor;
using engine::Descriptor;
using engine::DescriptorValue;

namespace {

// Read passes the bytes to ReadDescriptor under the block name "the test block", which malformed()
// expects to find at the start of every error message; when used is given, it receives how many
// bytes the descriptor took.
Descriptor Read(const QByteArray& bytes, size_t* used = nullptr) {
    return engine::ReadDescriptor(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                  static_cast<size_t>(bytes.size()), "the test block", used);
}

// A value as text, so that a row of the table can state what it expects.
QString Describe(const DescriptorValue& value) {
    using Type = DescriptorValue::Type;
    // Turns a four-byte unit key back into its text through KeyName, so that UnitFloat("#Ang",
    // -30) is described as "#Ang -30".
    const auto key = [](uint32_t k) { return QString::fromStdString(engine::KeyName(k)); };
    // Describe recurses through objects and lists, so that one row of text states a whole nested
    // value and can be compared in a single QCOMPARE.
    switch (value.type) {
        case Type::Object:
        case Type::ObjectArray: {
            QStringList items;
            // Items are written as name=value in the order they were stored and joined by commas;
            // the rows expect this file order.
            for (const auto& [name, item] : value.object->items) {
                items << QString::fromStdString(name) + QLatin1Char('=') + Describe(item);
            }
            // An ObjectArray puts its count from value.integer first, followed by the class id and
            // its items, as in "2xrationalPoint{Hrzn=...,Vrtc=...}". A plain Object shows only the
            // class id, as in "null{}".
            return QStringLiteral("%1%2{%3}")
                .arg(value.type == Type::ObjectArray
                         ? QString::number(value.integer) + QLatin1Char('x')
                         : QString(),
                     QString::fromStdString(value.object->classId), items.join(QLatin1Char(',')));
        }
        // List and Reference both keep their elements in value.list. The "ref" prefix is the only
        // difference, as in "ref[.Lyr ,Ordn.Trgt,4]" from the obje row.
        case Type::List:
        case Type::Reference: {
            QStringList elements;
            for (const DescriptorValue& element : value.list) {
                elements << Describe(element);
            }
            return (value.type == Type::List ? QStringLiteral("[%1]") : QStringLiteral("ref[%1]"))
                .arg(elements.join(QLatin1Char(',')));
        }
        case Type::Double:
            return QStringLiteral("doub %1").arg(value.number);
        case Type::UnitFloat:
            return QStringLiteral("%1 %2").arg(key(value.unit)).arg(value.number);
        // The unit comes first, then the numbers in parentheses separated by spaces, as in "#Pxl
        // (1 0.5)".
        case Type::UnitFloats: {
            QStringList numbers;
            for (const double n : value.numbers) {
                numbers << QString::number(n);
            }
            return QStringLiteral("%1 (%2)").arg(key(value.unit), numbers.join(QLatin1Char(' ')));
        }
        case Type::Text:
            return QStringLiteral("\"%1\"").arg(QString::fromStdString(value.text));
        // Both types print typeId and text joined by a dot. For the type and GlbC rows this gives
        // the name first and the class id second, as in "c.Clr " and ".Lyr " when the name is
        // empty.
        case Type::Enumerated:
        case Type::Class:
            return QStringLiteral("%1.%2").arg(QString::fromStdString(value.typeId),
                                               QString::fromStdString(value.text));
        case Type::Integer:
        case Type::LargeInteger:
            return QString::number(value.integer);
        // A boolean is stored in value.integer, and any value other than zero counts as true.
        case Type::Boolean:
            return value.integer != 0 ? QStringLiteral("true") : QStringLiteral("false");
        // These three types carry raw bytes and are shown as lower-case hex, so the three bytes 01
        // 02 03 become "bytes 010203".
        case Type::Alias:
        case Type::RawData:
        case Type::Path:
            return QStringLiteral("bytes %1")
                .arg(QString::fromLatin1(
                    QByteArray(reinterpret_cast<const char*>(value.bytes.data()),
                               static_cast<qsizetype>(value.bytes.size()))
                        .toHex()));
    }
    return QString();
}

// Gives the full path of a file in the shared corpus beside the source folder, or an empty string
// when the file is not there; callers skip the test on empty.
QString CorpusFile(const char* path) {
    const QString file = QStringLiteral(JOPALITE_SOURCE_DIR "/../shared/corpus/") + path;
    return QFile::exists(file) ? file : QString();
}

// The descriptor of the first block of this key among a document's layers.
std::optional<Descriptor> FirstBlock(const QString& path, const char* key) {
    // This call sits outside the try, so a FormatError from the document itself is not caught here
    // and reaches the test.
    const engine::PsdDocument document =
        engine::ReadPsdDocument(QFile::encodeName(path).toStdString());
    // Packs the four characters big-endian, as ReadLayers reports block keys: "lfx2" becomes
    // 0x6C667832. The cast through uint8_t keeps characters above 127 from sign-extending into the
    // higher bytes.
    const uint32_t wanted = uint32_t(uint8_t(key[0])) << 24 | uint32_t(uint8_t(key[1])) << 16 |
                            uint32_t(uint8_t(key[2])) << 8 | uint32_t(uint8_t(key[3]));
    std::optional<Descriptor> found;
    try {
        // Only the first block with the wanted key is parsed; !found ignores later blocks with the
        // same key.
        engine::ReadLayers(document, [&](uint32_t blockKey, const std::vector<uint8_t>& data) {
            if (blockKey == wanted && !found) {
                found = engine::ReadVersionedDescriptor(data.data(), data.size(),
                                                        engine::DescriptorVersions(blockKey), key);
            }
        });
    } catch (const engine::FormatError&) {
        // What the records refuse does not matter here.
    }
    // The result is empty when no layer has a block with this key or when its descriptor could not
    // be read.
    return found;
}

}  // namespace

// The _data slots fill tables that QTest runs their partner slots over, row by row. The slots that
// read real files skip when the corpus is missing.
class EngineDescriptorTest : public QObject {
    Q_OBJECT

private slots:
    // Each type once, as the only item of a descriptor.
    void items_data() {
        // Each row pairs the bytes of one value, a type tag followed by its payload, with the text
        // Describe should make of it.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::addRow("doub") << Double(2.5) << QStringLiteral("doub 2.5");
        QTest::addRow("UntF") << UnitFloat("#Ang", -30) << QStringLiteral("#Ang -30");
        QTest::addRow("UnFl") << QByteArray("UnFl") + QByteArray("#Pxl") + U32(2) + F64(1) +
                                     F64(0.5)
                              << QStringLiteral("#Pxl (1 0.5)");
        // The count of 4 is in UTF-16 code units, big-endian: 0041 is "A", d83d de00 is a
        // surrogate pair for U+1F600, and 0000 is the final zero, which the expected text leaves
        // out.
        QTest::addRow("TEXT, with a surrogate pair and the final zero")
            << QByteArray("TEXT") + U32(4) + QByteArray::fromHex("0041d83dde000000")
            << QStringLiteral("\"A\U0001F600\"");
        QTest::addRow("enum, a long type id")
            << Enum("BlnM", "Nrml") << QStringLiteral("BlnM.Nrml");
        // Ids longer or shorter than four characters must read the same as four-character ones;
        // "gradientType" has twelve.
        QTest::addRow("enum, ids of other lengths")
            << QByteArray("enum") + Id("gradientType") + Id("linear")
            << QStringLiteral("gradientType.linear");
        QTest::addRow("long") << Long(-7) << QStringLiteral("-7");
        // Two big-endian 32-bit words form one 64-bit integer: 1 × 2^32 + 2 = 4294967298.
        QTest::addRow("comp") << QByteArray("comp") + U32(1) + U32(2)
                              << QStringLiteral("4294967298");
        QTest::addRow("bool") << Bool(true) << QStringLiteral("true");
        QTest::addRow("type") << QByteArray("type") + Unicode(QStringLiteral("c")) + Id("Clr ")
                              << QStringLiteral("c.Clr ");
        QTest::addRow("GlbC") << QByteArray("GlbC") + Unicode(QString()) + Id("Lyr ")
                              << QStringLiteral(".Lyr ");
        QTest::addRow("tdta") << QByteArray("tdta") + U32(3) + QByteArray("\x01\x02\x03")
                              << QStringLiteral("bytes 010203");
        QTest::addRow("alis") << QByteArray("alis") + U32(1) + QByteArray("z")
                              << QStringLiteral("bytes 7a");
        QTest::addRow("Pth ") << QByteArray("Pth ") + U32(2) + QByteArray("ab")
                              << QStringLiteral("bytes 6162");
        // The reference holds three forms: Clss (name and class id), Enmr (name, class id, type
        // and value) and indx (a 32-bit index).
        QTest::addRow("obje: class, enumerated, index")
            << QByteArray("obje") + U32(3) + QByteArray("Clss") + Unicode(QString()) + Id("Lyr ") +
                   QByteArray("Enmr") + Unicode(QString()) + Id("Lyr ") + Id("Ordn") + Id("Trgt") +
                   QByteArray("indx") + U32(4)
            << QStringLiteral("ref[.Lyr ,Ordn.Trgt,4]");
        // Object nests a list of two Clrt objects, testing recursion through both Object and List.
        QTest::addRow("Objc nested in a list in an object")
            << Object("Grdn", 2,
                      Item("Nm  ", Text(QStringLiteral("ramp"))) +
                          Item("Clrs", List(2, Object("Clrt", 1, Item("Lctn", Long(0))) +
                                                   Object("Clrt", 1, Item("Lctn", Long(4096))))))
            << QStringLiteral("Grdn{Nm  =\"ramp\",Clrs=[Clrt{Lctn=0},Clrt{Lctn=4096}]}");
        QTest::addRow("GlbO, empty")
            << QByteArray("GlbO") + Head("null", 0) << QStringLiteral("null{}");
        // The array count of 2 comes before a single class head, and each item holds a UnFl
        // carrying the two points' values.
        QTest::addRow("ObAr of two points")
            << QByteArray("ObAr") + U32(2) + Head("rationalPoint", 2) +
                   Item("Hrzn",
                        QByteArray("UnFl") + QByteArray("#Pxl") + U32(2) + F64(1) + F64(2)) +
                   Item("Vrtc", QByteArray("UnFl") + QByteArray("#Pxl") + U32(2) + F64(3) + F64(4))
            << QStringLiteral("2xrationalPoint{Hrzn=#Pxl (1 2),Vrtc=#Pxl (3 4)}");
        QTest::addRow("VlLs of mixed values")
            << List(3, Long(1) + Bool(false) + UnitFloat("#Prc", 50))
            << QStringLiteral("[1,false,#Prc 50]");
    }
    void items() {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        // The value is wrapped as the only item of a "null" descriptor and followed by eight bytes
        // of "trailing", which the reader must not consume; the check on used below relies on
        // those eight bytes.
        const QByteArray bytes = Head("null", 1) + Item("Key ", value) + QByteArray("trailing");
        size_t used = 0;
        const Descriptor read = Read(bytes, &used);
        QCOMPARE(read.classId, std::string("null"));
        QCOMPARE(read.items.size(), size_t(1));
        QCOMPARE(read.items[0].first, std::string("Key "));
        QCOMPARE(Describe(read.items[0].second), expected);
        // The descriptor ends where its last value does.
        QCOMPARE(used, size_t(bytes.size() - 8));
    }

    // The look-ups by key and type, and colours in each model.
    void lookUps() {
        const QByteArray rgb =
            Object("RGBC", 3,
                   Item("Rd  ", Double(255)) + Item("Grn ", Double(128)) + Item("Bl  ", Double(0)));
        const QByteArray lab =
            Object("LbCl", 3,
                   Item("Lmnc", Double(50)) + Item("A   ", Double(-20)) + Item("B   ", Double(10)));
        const QByteArray cmyk = Object("CMYC", 4,
                                       Item("Cyn ", Double(10)) + Item("Mgnt", Double(20)) +
                                           Item("Ylw ", Double(30)) + Item("Blck", Double(40)));
        const QByteArray hsb = Object("HSBC", 3,
                                      Item("H   ", UnitFloat("#Ang", 120)) +
                                          Item("Strt", Double(50)) + Item("Brgh", Double(75)));
        const QByteArray gray = Object("Grsc", 1, Item("Gry ", Double(25)));
        // The count of 9 in the head matches the nine items that follow; any other count would
        // misread the block.
        const QByteArray bytes = Head("null", 9) + Item("Opct", UnitFloat("#Prc", 75)) +
                                 Item("Md  ", Enum("BlnM", "Mltp")) + Item("enab", Bool(true)) +
                                 Item("Clr ", rgb) + Item("lab ", lab) + Item("cmyk", cmyk) +
                                 Item("hsb ", hsb) + Item("gray", gray) +
                                 Item("Nm  ", Text(QStringLiteral("x")));
        const Descriptor read = Read(bytes);
        using Model = engine::DescriptorColor::Model;
        // number returns both the value and the unit of a UntF, and the unit is checked as text
        // through KeyName.
        const auto opacity = read.number("Opct");
        QVERIFY(opacity);
        QCOMPARE(opacity->value, 75.0);
        QCOMPARE(engine::KeyName(opacity->unit), std::string("#Prc"));
        QCOMPARE(read.enumValue("Md  ").value_or(""), std::string("Mltp"));
        QCOMPARE(read.boolean("enab"), std::optional<bool>(true));
        QCOMPARE(read.text("Nm  ").value_or(""), std::string("x"));
        // Asked for another type, or a key that is not there: nothing.
        QVERIFY(!read.boolean("Opct"));
        QVERIFY(!read.number("Md  "));
        QVERIFY(!read.number("none"));
        // The look-ups are typed: the same key gives an object but no list.
        QVERIFY(read.object("Clr ") != nullptr && read.list("Clr ") == nullptr);
        QVERIFY(!read.color("Opct"));
        const struct {
            const char* key;
            Model model;
            std::vector<double> values;
        } colors[] = {
            {"Clr ", Model::Rgb, {255, 128, 0}},
            {"lab ", Model::Lab, {50, -20, 10}},
            {"cmyk", Model::Cmyk, {10, 20, 30, 40}},
            {"hsb ", Model::Hsb, {120, 50, 75}},
            {"gray", Model::Gray, {25}},
        };
        for (const auto& expected : colors) {
            const auto color = read.color(expected.key);
            QVERIFY2(color, expected.key);
            QCOMPARE(color->model, expected.model);
            // Only as many values as the table lists are compared, so the gray row checks a single
            // channel.
            for (size_t i = 0; i < expected.values.size(); ++i) {
                QCOMPARE(color->values[i], expected.values[i]);
            }
        }
    }

    // Malformed descriptors end in a FormatError naming the block and the
    // fault, before any allocation larger than the block.
    void malformed_data() {
        // Each row holds malformed bytes and a fragment the error message must contain after the
        // common prefix.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // The key claims a length of 1000, but only a dozen bytes follow.
        QTest::addRow("a key's length past the block")
            << Head("null", 1) + U32(1000) + QByteArray("Opct") + QByteArray(8, '\0')
            << QStringLiteral("ends inside a key");
        // 0x40000000 is 1073741824 code units, far more than the few bytes that remain.
        QTest::addRow("a text's length past the block")
            << Head("null", 1) + Item("Nm  ", QByteArray("TEXT") + U32(0x40000000))
            << QStringLiteral("counts 1073741824 for a text, more than it holds");
        // The count 0x80000000 is 2147483648. It must be refused before anything is allocated for
        // that many items.
        QTest::addRow("a count of 2^31 items")
            << Head("null", 0x80000000u) + Item("Opct", Long(1))
            << QStringLiteral("counts 2147483648 for items, more than it holds");
        QTest::addRow("a list of 2^31 elements")
            << Head("null", 1) + Item("Clrs", List(0x80000000u, Long(1)))
            << QStringLiteral("counts 2147483648 for list elements, more than it holds");
        QTest::addRow("raw data past the block")
            << Head("null", 1) + Item("data", QByteArray("tdta") + U32(0xffffffffu))
            << QStringLiteral("ends inside raw data");
        QTest::addRow("an unknown type")
            << Head("null", 1) + Item("Opct", QByteArray("zzzz") + U32(0))
            << QStringLiteral("has an item of the unknown type \"zzzz\"");
        QTest::addRow("an unknown reference form")
            << Head("null", 1) + Item("null", QByteArray("obje") + U32(1) + QByteArray("what"))
            << QStringLiteral("has a reference of the unknown form \"what\"");
        QTest::addRow("a double cut short")
            << Head("null", 1) + Item("Opct", QByteArray("doub") + QByteArray(3, '\0'))
            << QStringLiteral("ends inside a number");
        // Objects nested 1,000 deep: each level an item holding the next.
        QByteArray deep = QByteArray("Objc") + Head("null", 0);
        // Each pass wraps the previous object in one more, so the innermost empty "null" object
        // ends up about 1,000 levels down, far past the limit of 64.
        for (int i = 0; i < 1000; ++i) {
            deep = QByteArray("Objc") + Head("null", 1) + Item("next", deep);
        }
        QTest::addRow("objects 1,000 deep") << Head("null", 1) + Item("next", deep)
                                            << QStringLiteral("is nested more than 64 levels deep");
        QByteArray lists = Long(1);
        for (int i = 0; i < 1000; ++i) {
            lists = List(1, lists);
        }
        QTest::addRow("lists 1,000 deep") << Head("null", 1) + Item("list", lists)
                                          << QStringLiteral("is nested more than 64 levels deep");
        // Each of the 70,000 items is complete and fits in the block, so only the limit of 65536
        // values can refuse it.
        QByteArray many = Head("null", 70000);
        for (int i = 0; i < 70000; ++i) {
            many += Item("enab", Bool(true));
        }
        QTest::addRow("70,000 values") << many << QStringLiteral("holds more than 65536 values");
    }
    void malformed() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        try {
            // Read must throw. If it returns, QFAIL ends the row as a failure.
            Read(bytes);
            QFAIL("A malformed descriptor was read.");
        } catch (const engine::FormatError& error) {
            const QString text = QString::fromStdString(error.message);
            // The prefix shows the message names the block passed by Read.
            QVERIFY2(text.startsWith(QStringLiteral("The descriptor of the test block ")),
                     qPrintable(text));
            QVERIFY2(text.contains(message), qPrintable(text));
        }
    }

    // Real blocks, with the values psd-tools 1.9 reads from them.
    void realEffects() {
        const QString path =
            CorpusFile("kyamagu__psd2svg/tests/fixtures/effects/color-overlay-1.psd");
        if (path.isEmpty()) {
            QSKIP("The corpus is not beside the project.");
        }
        const auto effects = FirstBlock(path, "lfx2");
        QVERIFY(effects);
        QCOMPARE(effects->boolean("masterFXSwitch"), std::optional<bool>(true));
        // QCOMPARE on doubles compares fuzzily, so 400.0 / 3.0 matches the stored scale even
        // though it cannot be written exactly.
        QCOMPARE(effects->number("Scl ")->value, 400.0 / 3.0);
        QCOMPARE(effects->integer("numModifyingFX"), std::optional<int64_t>(1));
        const Descriptor* overlay = effects->object("SoFi");
        QVERIFY(overlay != nullptr);
        QCOMPARE(overlay->boolean("enab"), std::optional<bool>(true));
        QCOMPARE(overlay->enumValue("Md  ").value_or(""), std::string("Nrml"));
        QCOMPARE(overlay->number("Opct")->value, 100.0);
        const auto color = overlay->color("Clr ");
        QVERIFY(color);
        QCOMPARE(color->values[0], 255.0);
        // The green and blue channels are compared within 1e-12 of the values psd-tools reads.
        QVERIFY(std::abs(color->values[1] - 0.0038910505827516317) < 1e-12);
        QVERIFY(std::abs(color->values[2] - 0.027237354079261422) < 1e-12);
        const auto* shadows = effects->list("dropShadowMulti");
        QVERIFY(shadows != nullptr);
        QCOMPARE(shadows->size(), size_t(1));
        const Descriptor& shadow = *shadows->front().object;
        QCOMPARE(shadow.boolean("enab"), std::optional<bool>(false));
        QCOMPARE(shadow.number("Dstn")->value, 3.0);
        QCOMPARE(shadow.number("lagl")->value, 90.0);
        // shadow.object("TrnS") is dereferenced without a check, so this relies on the shadow
        // having a TrnS object.
        const auto* curve = shadow.object("TrnS")->list("Crv ");
        QVERIFY(curve != nullptr);
        QCOMPARE(curve->size(), size_t(2));
        QCOMPARE(curve->back().object->number("Hrzn")->value, 255.0);
    }

    void realGradientFill() {
        const QString path =
            CorpusFile("psd-tools__psd-tools/tests/psd_files/layers-minimal/gradient-fill.psd");
        if (path.isEmpty()) {
            QSKIP("The corpus is not beside the project.");
        }
        const auto fill = FirstBlock(path, "GdFl");
        QVERIFY(fill);
        const auto angle = fill->number("Angl");
        QCOMPARE(angle->value, 90.0);
        QCOMPARE(engine::KeyName(angle->unit), std::string("#Ang"));
        QCOMPARE(fill->enumValue("Type").value_or(""), std::string("Lnr "));
        const Descriptor* gradient = fill->object("Grad");
        QVERIFY(gradient != nullptr);
        QCOMPARE(gradient->text("Nm  ").value_or(""), std::string("Color to Transparent"));
        // Intr is read as a plain number, 4096.0, while Lctn and Mdpn below are read as integers.
        QCOMPARE(gradient->number("Intr")->value, 4096.0);
        const auto* stops = gradient->list("Clrs");
        const auto* opacities = gradient->list("Trns");
        QVERIFY(stops != nullptr && opacities != nullptr);
        QCOMPARE(stops->size(), size_t(2));
        QCOMPARE(stops->back().object->integer("Lctn"), std::optional<int64_t>(4096));
        QCOMPARE(stops->back().object->integer("Mdpn"), std::optional<int64_t>(50));
        // The first stop's colour is read through color(), and its first value is 255.
        QCOMPARE(stops->front().object->color("Clr ")->values[0], 255.0);
        QCOMPARE(opacities->back().object->number("Opct")->value, 0.0);
    }

    // Every descriptor of every layer of the corpus reads: the reader knows
    // every type real files use in these blocks.
    void corpusDescriptorsRead() {
        const QString root = CorpusFile("manifest.tsv");
        if (root.isEmpty()) {
            QSKIP("The corpus is not beside the project.");
        }
        QStringList failures;
        int read = 0;
        // The folder of the manifest is the root, and every .psd and .psb below it is visited
        // recursively.
        QDirIterator files(QFileInfo(root).path(),
                           {QStringLiteral("*.psd"), QStringLiteral("*.psb")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            try {
                const engine::PsdDocument document =
                    engine::ReadPsdDocument(QFile::encodeName(path).toStdString());
                engine::ReadLayers(document, [&](uint32_t key, const std::vector<uint8_t>& data) {
                    // A negative count of versions means this block key holds no descriptor, so
                    // the block is passed over.
                    const int versions = engine::DescriptorVersions(key);
                    if (versions < 0) {
                        return;
                    }
                    try {
                        // Errors are collected with their path rather than failing at once, so one
                        // run reports every descriptor that does not read.
                        engine::ReadVersionedDescriptor(data.data(), data.size(), versions,
                                                        engine::KeyName(key));
                        ++read;
                    } catch (const engine::FormatError& error) {
                        failures << path + QStringLiteral(": ") +
                                        QString::fromStdString(error.message);
                    }
                });
            } catch (const engine::FormatError&) {
                // Documents the engine refuses are another test's business.
            }
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        // This keeps the test from passing vacuously when no block in the corpus held a
        // descriptor.
        QVERIFY(read > 0);
    }
};

QTEST_MAIN(EngineDescriptorTest)
#include "tst_engine_descriptor.moc"
