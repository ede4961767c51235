// The adjustment kinds as functions of a pixel, each expected value worked
// by hand from the rule the kind's file states (the rules themselves were
// read off Photoshop's composites of real documents; the corpus comparison
// checks them there).
#include "AdjustmentKinds.h"
#include "DescriptorBytes.h"
#include "PsdDocument.h"

#include <QTest>
#include <cmath>
#include <limits>
#include <vector>

Q_DECLARE_METATYPE(std::vector<double>)

namespace {

QByteArray Be16(int value) {
    QByteArray bytes(2, '\0');
    bytes[0] = char((value >> 8) & 0xff);
    bytes[1] = char(value & 0xff);
    return bytes;
}

engine::PsdDocument Rgb8() {
    engine::PsdDocument document;
    document.mode = engine::ColorMode::RGB;
    document.depth = 8;
    document.channels = 3;
    return document;
}

// A hue/saturation block: colorize flag and its settings, the master's,
// then six ranges, the first (330..30, full from 350 to 10) with the given
// settings and the others with none.
QByteArray HueSaturation(bool colorize, std::vector<int> tint, std::vector<int> master,
                         std::vector<int> red = {0, 0, 0}) {
    QByteArray data = Be16(2) + QByteArray(1, colorize ? 1 : 0) + QByteArray(1, 0);
    for (const int v : tint) {
        data += Be16(v);
    }
    for (const int v : master) {
        data += Be16(v);
    }
    for (int r = 0; r < 6; ++r) {
        data +=
            r == 0 ? Be16(330) + Be16(350) + Be16(10) + Be16(30)
                   : Be16(15 + 60 * r) + Be16(45 + 60 * r) + Be16(75 + 60 * r) + Be16(105 + 60 * r);
        for (const int v : r == 0 ? red : std::vector<int>{0, 0, 0}) {
            data += Be16(v);
        }
    }
    return data;
}

// A newer brightness/contrast block: version 16, then its descriptor.
QByteArray BrightnessDescriptor(int brightness, int contrast, bool legacy) {
    using namespace descriptor;
    QByteArray data = U32(16) + Head("null", 4);
    data += Item("Brgh", Long(brightness));
    data += Item("Cntr", Long(contrast));
    data += Item("means", Long(127));
    data += Item("useLegacy", Bool(legacy));
    return data;
}

engine::AdjustmentBlock Block(const QByteArray& key, const QByteArray& data) {
    engine::AdjustmentBlock block;
    block.key = uint32_t(uint8_t(key[0])) << 24 | uint32_t(uint8_t(key[1])) << 16 |
                uint32_t(uint8_t(key[2])) << 8 | uint8_t(key[3]);
    block.data.assign(data.begin(), data.end());
    return block;
}

// A channel mixer block: version 1, the monochrome flag, four records of
// red, green, blue, (unused), constant.
QByteArray ChannelMixer(bool monochrome, std::vector<std::vector<int>> records) {
    QByteArray data = Be16(1) + Be16(monochrome ? 1 : 0);
    records.resize(4, {0, 0, 0, 0, 0});
    for (const auto& record : records) {
        for (const int v : record) {
            data += Be16(v);
        }
    }
    return data;
}

QByteArray BlackAndWhite(bool tint) {
    using namespace descriptor;
    QByteArray data = U32(16) + Head("null", 7);
    data += Item("Rd  ", Long(40)) + Item("Yllw", Long(60)) + Item("Grn ", Long(40)) +
            Item("Cyn ", Long(60)) + Item("Bl  ", Long(20)) + Item("Mgnt", Long(80));
    data += Item("useTint", Bool(tint));
    return data;
}

// A photo filter block, version 2, of an RGB colour.
QByteArray PhotoFilter(int red, int green, int blue, int density, bool preserve) {
    return Be16(2) + Be16(0) + Be16(red) + Be16(green) + Be16(blue) + Be16(0) +
           descriptor::U32(uint32_t(density)) + QByteArray(1, preserve ? 1 : 0) + QByteArray(3, 0);
}

}  // namespace

class EngineAdjustmentsTest : public QObject {
    Q_OBJECT

private slots:
    void colours_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<std::vector<double>>("pixel");     // 0..255
        QTest::addColumn<std::vector<double>>("expected");  // 0..255
        // Hue/saturation. Hue +120 turns red to green, largest and smallest
        // channels kept.
        QTest::newRow("hue +120") << QByteArray("hue2")
                                  << HueSaturation(false, {0, 25, 0}, {120, 0, 0})
                                  << std::vector<double>{255, 0, 0}
                                  << std::vector<double>{0, 255, 0};
        // Lightness +50 goes half way to white: 100 + 155 / 2.
        QTest::newRow("lightness +50")
            << QByteArray("hue2") << HueSaturation(false, {0, 25, 0}, {0, 0, 50})
            << std::vector<double>{100, 100, 100} << std::vector<double>{177.5, 177.5, 177.5};
        QTest::newRow("lightness -50")
            << QByteArray("hue2") << HueSaturation(false, {0, 25, 0}, {0, 0, -50})
            << std::vector<double>{200, 100, 0} << std::vector<double>{100, 50, 0};
        // Saturation -100: every channel at the middle, (200 + 0) / 2.
        QTest::newRow("saturation -100")
            << QByteArray("hue2") << HueSaturation(false, {0, 25, 0}, {0, -100, 0})
            << std::vector<double>{200, 100, 0} << std::vector<double>{100, 100, 100};
        // Saturation +50 on (150, 100, 100): HSL saturation 50 / 250 = 0.2,
        // so the channels move from the middle 125 twice as far.
        QTest::newRow("saturation +50")
            << QByteArray("hue2") << HueSaturation(false, {0, 25, 0}, {0, 50, 0})
            << std::vector<double>{150, 100, 100} << std::vector<double>{175, 75, 75};
        // A range's lightness +100 takes the channels to the pixel's largest.
        QTest::newRow("red range lightness +100")
            << QByteArray("hue2") << HueSaturation(false, {0, 25, 0}, {0, 0, 0}, {0, 0, 100})
            << std::vector<double>{200, 100, 100} << std::vector<double>{200, 200, 200};
        // ... and leaves a hue outside the range alone.
        QTest::newRow("red range lightness, a blue pixel")
            << QByteArray("hue2") << HueSaturation(false, {0, 25, 0}, {0, 0, 0}, {0, 0, 100})
            << std::vector<double>{100, 100, 200} << std::vector<double>{100, 100, 200};
        // Colorize: lightness (100 + 100) / 2 = 0.392, in hue 0 at full
        // saturation: 2 * 0.392 * 255 = 200 and 0.
        QTest::newRow("colorize red")
            << QByteArray("hue2") << HueSaturation(true, {0, 100, 0}, {0, 0, 0})
            << std::vector<double>{100, 100, 100} << std::vector<double>{200, 0, 0};
        // Legacy brightness/contrast: brightness added, then contrast 50
        // stretching 63.5..191.5 over 0..255: (100 - 63.5) * 255 / 128 and
        // (180 - 63.5) * 255 / 128.
        QTest::newRow("legacy brightness +20")
            << QByteArray("brit") << Be16(20) + Be16(0) + Be16(127) + QByteArray(2, 0)
            << std::vector<double>{100, 0, 250} << std::vector<double>{120, 20, 255};
        QTest::newRow("legacy contrast 50")
            << QByteArray("brit") << Be16(0) + Be16(50) + Be16(127) + QByteArray(2, 0)
            << std::vector<double>{100, 50, 180} << std::vector<double>{72.7, 0, 232.1};
        // Contrast -26 first, then brightness -23: 127.5 + (225 - 127.5) *
        // 0.74 - 23.
        QTest::newRow("legacy lowered contrast")
            << QByteArray("brit") << Be16(-23) + Be16(-26) + Be16(127) + QByteArray(2, 0)
            << std::vector<double>{225, 127, 3} << std::vector<double>{176.6, 104.1, 12.4};
        QTest::newRow("legacy in a descriptor")
            << QByteArray("CgEd") << BrightnessDescriptor(20, 0, true)
            << std::vector<double>{100, 0, 250} << std::vector<double>{120, 20, 255};
        // Channel mixer: red = half red + half green; green = green + 10 %;
        // blue = 100 % - blue.
        QTest::newRow("channel mixer")
            << QByteArray("mixr")
            << ChannelMixer(false, {{50, 50, 0, 0, 0}, {0, 100, 0, 0, 10}, {0, 0, -100, 0, 100}})
            << std::vector<double>{200, 100, 0} << std::vector<double>{150, 125.5, 255};
        QTest::newRow("channel mixer, monochrome")
            << QByteArray("mixr") << ChannelMixer(true, {{30, 59, 11, 0, 0}})
            << std::vector<double>{200, 100, 0} << std::vector<double>{119, 119, 119};
        // Black & white, default weights: red 255 * 40 %; yellow 255 * 60 %;
        // (200, 100, 50): 50 + 100 * 40 % (red) + 50 * 60 % (yellow).
        QTest::newRow("black & white, red")
            << QByteArray("blwh") << BlackAndWhite(false) << std::vector<double>{255, 0, 0}
            << std::vector<double>{102, 102, 102};
        QTest::newRow("black & white, yellow")
            << QByteArray("blwh") << BlackAndWhite(false) << std::vector<double>{255, 255, 0}
            << std::vector<double>{153, 153, 153};
        QTest::newRow("black & white, a brown")
            << QByteArray("blwh") << BlackAndWhite(false) << std::vector<double>{200, 100, 50}
            << std::vector<double>{120, 120, 120};
        // Photo filter (255, 128, 0) at 50 %: gray 200 becomes (200, 150,
        // 100); preserving luminosity adds back 200 - 159.5.
        QTest::newRow("photo filter")
            << QByteArray("phfl") << PhotoFilter(65535, 32768, 0, 50, false)
            << std::vector<double>{200, 200, 200} << std::vector<double>{200, 150, 100};
        QTest::newRow("photo filter, luminosity kept")
            << QByteArray("phfl") << PhotoFilter(65535, 32768, 0, 50, true)
            << std::vector<double>{200, 200, 200} << std::vector<double>{240.5, 190.5, 140.5};
        QTest::newRow("color balance at zero")
            << QByteArray("blnc") << QByteArray(18, 0) + QByteArray(2, 1)
            << std::vector<double>{200, 100, 0} << std::vector<double>{200, 100, 0};
        // Colour balance, midtones only, luminosity kept: each channel
        // through v^(2^(-m/100)): red -50 (112/255)^1.414 = 79.6, blue +50
        // (139/255)^0.707 = 166.0 (Photoshop's own composite of this pixel
        // is (80, 80, 166)).
        QTest::newRow("color balance, midtones")
            << QByteArray("blnc")
            << QByteArray(6, 0) + Be16(-50) + Be16(0) + Be16(50) + QByteArray(6, 0) +
                   QByteArray(1, 1) + QByteArray(1, 0)
            << std::vector<double>{112, 80, 139} << std::vector<double>{79.6, 80, 166.0};
        // Highlights 0, -50, -50 count as +50, 0, 0 (the middle value taken
        // off): red stretched by 255 / 205, 112 to 139.3 (Photoshop: 139).
        QTest::newRow("color balance, highlights")
            << QByteArray("blnc")
            << QByteArray(12, 0) + Be16(0) + Be16(-50) + Be16(-50) + QByteArray(1, 1) +
                   QByteArray(1, 0)
            << std::vector<double>{112, 80, 139} << std::vector<double>{139.3, 80, 139};
        QByteArray all;
        for (int i = 0; i < 9; ++i) {
            all += Be16(100);
        }
        QTest::newRow("color balance, every setting alike")
            << QByteArray("blnc") << all + QByteArray(1, 1) + QByteArray(1, 0)
            << std::vector<double>{112, 80, 139} << std::vector<double>{112, 80, 139};
        QTest::newRow("selective color at zero")
            << QByteArray("selc") << Be16(1) + Be16(0) + QByteArray(80, 0)
            << std::vector<double>{200, 100, 0} << std::vector<double>{200, 100, 0};
        QTest::newRow("newer at zero")
            << QByteArray("CgEd") << BrightnessDescriptor(0, 0, false)
            << std::vector<double>{100, 0, 250} << std::vector<double>{100, 0, 250};
    }
    void colours() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(std::vector<double>, pixel);
        QFETCH(std::vector<double>, expected);
        const auto adjustment = engine::MakeAdjustment(Block(key, data), Rgb8());
        QVERIFY(adjustment != nullptr);
        std::vector<float> samples;
        for (const double v : pixel) {
            samples.push_back(float(v / 255.0));
        }
        adjustment->apply(samples.data(), 1);
        for (size_t c = 0; c < expected.size(); ++c) {
            // 8-bit documents look samples up as whole levels: within one.
            const double got = double(samples[c]) * 255.0;
            QVERIFY2(std::abs(got - expected[c]) <= 1.0,
                     qPrintable(QStringLiteral("channel %1: %2, expected %3")
                                    .arg(c)
                                    .arg(got)
                                    .arg(expected[c])));
        }
    }

    // Kinds of one sample at a time in 16-bit and CMYK documents: 16-bit
    // posterize keeps no 8-bit rounding (0.2497 of 4 levels is the first,
    // where 8 bits would round it to 64 and the second level); 16-bit RGB
    // threshold compares the luminosity unrounded (127.76 is under 128),
    // 16-bit Grayscale rounds it; CMYK levels act on the samples as stored
    // (input 0..127 doubles level 64 to 128.5; on the ink it would be 0);
    // Grayscale exposure works in light of its own gamma.
    void otherModesAndDepths_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("depth");
        QTest::addColumn<std::vector<double>>("pixel");     // 0..1
        QTest::addColumn<std::vector<double>>("expected");  // 0..1
        const int rgb = int(engine::ColorMode::RGB);
        const int gray = int(engine::ColorMode::Grayscale);
        const int cmyk = int(engine::ColorMode::CMYK);
        QTest::newRow("16-bit posterize")
            << QByteArray("post") << Be16(4) + Be16(0) << rgb << 16
            << std::vector<double>{0.2497, 0.26, 0.9} << std::vector<double>{0, 1 / 3.0, 1};
        QTest::newRow("8-bit posterize rounds")
            << QByteArray("post") << Be16(4) + Be16(0) << rgb << 8
            << std::vector<double>{0.2497, 0.26, 0.9} << std::vector<double>{1 / 3.0, 1 / 3.0, 1};
        QTest::newRow("16-bit RGB threshold")
            << QByteArray("thrs") << Be16(128) + Be16(0) << rgb << 16
            << std::vector<double>{0.501, 0.501, 0.501} << std::vector<double>{0, 0, 0};
        QTest::newRow("16-bit Grayscale threshold")
            << QByteArray("thrs") << Be16(128) + Be16(0) << gray << 16 << std::vector<double>{0.501}
            << std::vector<double>{1};
        // Exposure -1 in Grayscale, light made linear by gamma 1.74:
        // 128/255 * 2^(-1/1.74) = 0.3370 (gamma 2.2 would give 0.3663).
        QTest::newRow("Grayscale exposure -1")
            << QByteArray("expA") << QByteArray::fromHex("0001bf800000000000003f8000000000") << gray
            << 8 << std::vector<double>{128 / 255.0} << std::vector<double>{0.3370};
        // CMYK threshold at 200, samples as stored (1: no ink): luminosity
        // of C, M, Y each times K. Black ink of 40 % alone: 255 * 0.6 = 153,
        // black ink only; cyan 50 % alone: 255 (0.3 * 0.5 + 0.59 + 0.11) =
        // 216.75, white.
        QTest::newRow("CMYK threshold, black ink")
            << QByteArray("thrs") << Be16(200) + Be16(0) << cmyk << 8
            << std::vector<double>{1, 1, 1, 0.6} << std::vector<double>{1, 1, 1, 0};
        QTest::newRow("CMYK threshold, cyan")
            << QByteArray("thrs") << Be16(200) + Be16(0) << cmyk << 8
            << std::vector<double>{0.5, 1, 1, 1} << std::vector<double>{1, 1, 1, 1};
        QByteArray levels = Be16(2) + Be16(0) + Be16(127) + Be16(0) + Be16(255) + Be16(100);
        for (int r = 0; r < 4; ++r) {
            levels += Be16(0) + Be16(255) + Be16(0) + Be16(255) + Be16(100);
        }
        QTest::newRow("CMYK levels") << QByteArray("levl") << levels << cmyk << 8
                                     << std::vector<double>{64 / 255.0, 64 / 255.0, 0, 1.0}
                                     << std::vector<double>{128.5 / 255, 128.5 / 255, 0, 1.0};
    }
    void otherModesAndDepths() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(int, mode);
        QFETCH(int, depth);
        QFETCH(std::vector<double>, pixel);
        QFETCH(std::vector<double>, expected);
        engine::PsdDocument document;
        document.mode = engine::ColorMode(mode);
        document.depth = depth;
        document.channels = int(pixel.size());
        const auto adjustment = engine::MakeAdjustment(Block(key, data), document);
        QVERIFY(adjustment != nullptr);
        std::vector<float> samples(pixel.begin(), pixel.end());
        adjustment->apply(samples.data(), 1);
        for (size_t c = 0; c < expected.size(); ++c) {
            // 8-bit documents look samples up as whole levels: within one.
            QVERIFY2(std::abs(double(samples[c]) - expected[c]) <= 1.0 / 255.0,
                     qPrintable(QStringLiteral("channel %1: %2, expected %3")
                                    .arg(c)
                                    .arg(double(samples[c]))
                                    .arg(expected[c])));
        }
    }

    // A NaN sample (a blend gone wrong upstream) is taken as 0 rather than
    // used as a table index: inverted it is 1, through hue +120 black stays
    // black.
    void aNanSampleIsTakenAsZero() {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        std::vector<float> samples = {nan, 0.5f, nan};
        engine::MakeAdjustment(Block("nvrt", {}), Rgb8())->apply(samples.data(), 1);
        QCOMPARE(samples[0], 1.f);
        QCOMPARE(samples[2], 1.f);
        samples = {nan, nan, nan};
        engine::MakeAdjustment(Block("hue2", HueSaturation(false, {0, 25, 0}, {120, 0, 0})), Rgb8())
            ->apply(samples.data(), 1);
        for (const float v : samples) {
            QCOMPARE(v, 0.f);
        }
    }

    // What is not rendered gives no function (the layer is refused), and a
    // block too short to read is a format error.
    void notRenderedOrUnreadable() {
        engine::AdjustmentBlock turn;
        turn.key = 0x68756532;  // hue2
        const QByteArray ranges = HueSaturation(false, {0, 25, 0}, {0, 0, 0}, {30, 0, 0});
        turn.data.assign(ranges.begin(), ranges.end());
        QVERIFY(engine::MakeAdjustment(turn, Rgb8()) == nullptr);

        engine::AdjustmentBlock newer;
        newer.key = 0x43674564;  // CgEd
        const QByteArray settings = BrightnessDescriptor(40, 0, false);
        newer.data.assign(settings.begin(), settings.end());
        QVERIFY(engine::MakeAdjustment(newer, Rgb8()) == nullptr);

        // Kinds whose arithmetic no real file shows yet: only their settings
        // at zero are rendered.
        QByteArray selective = Be16(1) + Be16(0) + QByteArray(80, 0);
        selective[4 + 8 + 1] = 10;  // reds: cyan +10 %
        QVERIFY(engine::MakeAdjustment(Block("selc", selective), Rgb8()) == nullptr);
        QVERIFY(engine::MakeAdjustment(Block("blwh", BlackAndWhite(true)), Rgb8()) == nullptr);
        QByteArray balance(20, 0);
        balance[7] = 50;  // midtones cyan-red +50, luminosity not kept
        QVERIFY(engine::MakeAdjustment(Block("blnc", balance), Rgb8()) == nullptr);
        balance[7] = 0;
        balance[1] = 50;  // shadows cyan-red +50, luminosity kept
        balance[18] = 1;
        QVERIFY(engine::MakeAdjustment(Block("blnc", balance), Rgb8()) == nullptr);
        balance[1] = 0;
        balance[17] = char(-50);  // highlights yellow-blue -50: lowered
        balance[16] = char(0xff);
        QVERIFY(engine::MakeAdjustment(Block("blnc", balance), Rgb8()) == nullptr);
        {
            using namespace descriptor;
            const QByteArray vibrance =
                U32(16) + Head("null", 2) + Item("vibrance", Long(-6)) + Item("Strt", Long(2));
            QVERIFY(engine::MakeAdjustment(Block("vibA", vibrance), Rgb8()) == nullptr);
            const QByteArray lookup = Be16(1) + U32(16) + Head("null", 1) +
                                      Item("LUTFormat", Enum("LUTFormatType", "LUTFormatCUBE"));
            QVERIFY(engine::MakeAdjustment(Block("clrL", lookup), Rgb8()) == nullptr);
            const QByteArray none = Be16(1) + U32(16) + Head("null", 0);
            QVERIFY(engine::MakeAdjustment(Block("clrL", none), Rgb8()) != nullptr);
        }

        engine::AdjustmentBlock shortHue = turn;
        shortHue.data.resize(60);
        QVERIFY_THROWS_EXCEPTION(engine::FormatError, engine::MakeAdjustment(shortHue, Rgb8()));
        engine::AdjustmentBlock shortBrightness;
        shortBrightness.key = 0x62726974;  // brit
        shortBrightness.data.assign(4, 0);
        QVERIFY_THROWS_EXCEPTION(engine::FormatError,
                                 engine::MakeAdjustment(shortBrightness, Rgb8()));
        engine::AdjustmentBlock lyingDescriptor = newer;
        lyingDescriptor.data.resize(20);
        QVERIFY_THROWS_EXCEPTION(engine::FormatError,
                                 engine::MakeAdjustment(lyingDescriptor, Rgb8()));
        // Blocks cut short after their version.
        for (const char* key : {"mixr", "phfl", "selc", "clrL", "blnc"}) {
            QVERIFY_THROWS_EXCEPTION(engine::FormatError,
                                     engine::MakeAdjustment(Block(key, Be16(2) + Be16(0)), Rgb8()));
        }
    }
};

QTEST_APPLESS_MAIN(EngineAdjustmentsTest)
#include "tst_engine_adjustments.moc"
