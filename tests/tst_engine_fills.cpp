// Fill and shape layers without pixels, and the gradient map: small
// documents of our own writer whose pixels are worked out by hand from the
// gradient's stops and the place of each pixel along it (Photoshop samples a
// pixel at its top left corner), and fills that lie refused with a message.
#include "DescriptorBytes.h"
#include "FillBytes.h"
#include "LayerFixtures.h"
#include "LayerRender.h"
#include "PsdWriter.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cmath>
#include <vector>

using jopalite::testing::Solid;

namespace {

using namespace descriptor;

QByteArray Be16(uint16_t value) {
    QByteArray out(2, '\0');
    qToBigEndian(value, out.data());
    return out;
}

psd::Document Canvas(int width, int height) {
    psd::Document document;
    document.width = width;
    document.height = height;
    document.depth = 8;
    document.mode = psd::ColorMode::RGB;
    document.compression = psd::Compression::RLE;
    psd::PaintTestPicture(document);  // a composite that is not to be shown
    psd::MarkWithoutComposite(document);
    return document;
}

// rows[y][channel][x], 0..255.
using Picture = std::vector<std::vector<std::vector<int>>>;

// The document rendered from its layers, or the refusal's message.
Picture Render(const psd::Document& source, QString* refusal = nullptr) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.psd"));
    if (!psd::WriteFile(source, path)) {
        return {};
    }
    Picture picture;
    try {
        const engine::PsdDocument document = engine::ReadPsdDocument(path.toStdString());
        engine::RenderedRows rows(document);
        for (uint32_t y = 0; y < document.height; ++y) {
            rows.next();
            std::vector<std::vector<int>> row(3);
            for (size_t c = 0; c < 3; ++c) {
                const uint8_t* p = rows.rowOf(c);
                row[c].assign(p, p + document.width);
            }
            picture.push_back(row);
        }
    } catch (const engine::FormatError& error) {
        if (refusal != nullptr) {
            *refusal = QString::fromStdString(error.message);
        }
    }
    return picture;
}

QByteArray Rgb(double r, double g, double b) {
    return Object("RGBC", 3,
                  Item("Rd  ", Double(r)) + Item("Grn ", Double(g)) + Item("Bl  ", Double(b)));
}

QByteArray ColorStop(const QByteArray& color, int location) {
    return Object("Clrt", 4,
                  Item("Clr ", color) + Item("Type", Enum("Clry", "UsrS")) +
                      Item("Lctn", Long(location)) + Item("Mdpn", Long(50)));
}

QByteArray AlphaStop(double opacity, int location) {
    return Object("TrnS", 3,
                  Item("Opct", UnitFloat("#Prc", opacity)) + Item("Lctn", Long(location)) +
                      Item("Mdpn", Long(50)));
}

// A "Grdn" object from black at 0 to white at 4096 (or stops of its own),
// with its transparency from full to `endOpacity` percent.
QByteArray Gradient(double smoothness, double endOpacity = 100,
                    const QByteArray& colors = List(2, ColorStop(Rgb(0, 0, 0), 0) +
                                                           ColorStop(Rgb(255, 255, 255), 4096)),
                    const QByteArray& form = "CstS") {
    return Object("Grdn", 4,
                  Item("GrdF", Enum("GrdF", form)) + Item("Intr", Double(smoothness)) +
                      Item("Clrs", colors) +
                      Item("Trns", List(2, AlphaStop(100, 0) + AlphaStop(endOpacity, 4096))));
}

// A gradient fill's descriptor, after its version.
QByteArray GradientSettings(const QByteArray& style, double angle, bool reverse,
                            const QByteArray& gradient, const QByteArray& method = {}) {
    QByteArray data = U32(16) + Head("null", method.isEmpty() ? 4 : 5);
    if (!method.isEmpty()) {
        data += Item("gradientsInterpolationMethod", Enum("gradientsInterpolationMethod", method));
    }
    data += Item("Type", Enum("GrdT", style));
    data += Item("Angl", UnitFloat("#Ang", angle));
    data += Item("Rvrs", Bool(reverse));
    data += Item("Grad", gradient);
    while (data.size() % 4 != 0) {
        data.append('\0');
    }
    return data;
}

psd::Layer FillLayer(const QByteArray& key, const QByteArray& data) {
    psd::Layer fill;
    fill.name = QStringLiteral("fill");
    fill.info.push_back({key, data});
    return fill;
}

// A pattern fill's descriptor, after its version: the pattern's id (with the
// closing zero Photoshop writes) and its phase.
QByteArray PatternSettings(const QString& id, double phaseX) {
    QByteArray data = U32(16) + Head("null", 2);
    data += Item("Ptrn", Object("Ptrn", 1, Item("Idnt", Text(id + QChar(0)))));
    data +=
        Item("phase", Object("Pnt ", 2, Item("Hrzn", Double(phaseX)) + Item("Vrtc", Double(0))));
    while (data.size() % 4 != 0) {
        data.append('\0');
    }
    return data;
}

struct Expected {
    int x, y, value;
};

}  // namespace

Q_DECLARE_METATYPE(std::vector<Expected>)

class EngineFillsTest : public QObject {
    Q_OBJECT

private slots:
    // Black to white (its red, green and blue alike), over a canvas whose
    // box is the gradient's: the line from the centre to the box's edge
    // at the angle is half the gradient. Linear across 8 columns: a pixel at
    // x lies at x / 8. Smoothness 100 % eases a stop's ends: at a quarter,
    // 0.25 + (smoothstep(0.25) - 0.25) / 2 = 0.203, 52 of 255.
    void gradientFillsWithoutPixels_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<std::vector<Expected>>("expected");
        QTest::newRow("linear: its ends and middle")
            << 8 << 2 << GradientSettings("Lnr ", 0, false, Gradient(0))
            << std::vector<Expected>{{0, 0, 0}, {4, 0, 128}, {7, 1, 223}};
        QTest::newRow("linear, smoothness 100 %")
            << 8 << 2 << GradientSettings("Lnr ", 0, false, Gradient(4096))
            << std::vector<Expected>{{0, 0, 0}, {2, 0, 52}, {4, 0, 128}, {6, 1, 203}};
        QTest::newRow("linear, reversed")
            << 8 << 2 << GradientSettings("Lnr ", 0, true, Gradient(0))
            << std::vector<Expected>{{0, 0, 255}, {4, 0, 128}, {7, 1, 32}};
        // Angle 90: from the bottom (the first stop) up.
        QTest::newRow("linear, 90 degrees")
            << 2 << 8 << GradientSettings("Lnr ", 90, false, Gradient(0))
            << std::vector<Expected>{{0, 0, 255}, {1, 4, 128}, {0, 7, 32}};
        // Black over white, its opacity from full to none: white shows through.
        QTest::newRow("linear, transparency stops")
            << 8 << 2
            << GradientSettings(
                   "Lnr ", 0, false,
                   Gradient(0, 0,
                            List(2, ColorStop(Rgb(0, 0, 0), 0) + ColorStop(Rgb(0, 0, 0), 4096))))
            << std::vector<Expected>{{0, 0, 0}, {2, 0, 64}, {6, 1, 191}};
        // Half way from black to white: mixed in light made linear, 0.5 of
        // light is 188 of 255; in Oklab, a lightness of 0.5 is 0.125 of light,
        // 99; stripes keep the first stop's colour up to the next stop.
        QTest::newRow("linear light")
            << 8 << 2 << GradientSettings("Lnr ", 0, false, Gradient(0), "Lnr ")
            << std::vector<Expected>{{0, 0, 0}, {4, 0, 188}};
        QTest::newRow("perceptual")
            << 8 << 2 << GradientSettings("Lnr ", 0, false, Gradient(0), "Perc")
            << std::vector<Expected>{{0, 0, 0}, {4, 0, 99}};
        QTest::newRow("smooth, without smoothness")
            << 8 << 2 << GradientSettings("Lnr ", 0, false, Gradient(0), "Smoo")
            << std::vector<Expected>{{4, 0, 99}};
        QTest::newRow("stripes") << 8 << 2
                                 << GradientSettings("Lnr ", 0, false, Gradient(4096), "GIMs")
                                 << std::vector<Expected>{{0, 0, 0}, {4, 0, 0}, {7, 1, 0}};
        QTest::newRow("reflected: from the centre both ways")
            << 8 << 2 << GradientSettings("Rflc", 0, false, Gradient(0))
            << std::vector<Expected>{{4, 0, 0}, {0, 0, 255}, {6, 1, 128}, {7, 0, 191}};
        // 8 by 8: the centre at (4, 4), the end 4 pixels away.
        QTest::newRow("radial") << 8 << 8 << GradientSettings("Rdl ", 0, false, Gradient(0))
                                << std::vector<Expected>{
                                       {4, 4, 0}, {0, 4, 255}, {4, 2, 128}, {6, 6, 180}};
        QTest::newRow("diamond") << 8 << 8 << GradientSettings("Dmnd", 0, false, Gradient(0))
                                 << std::vector<Expected>{
                                        {4, 4, 0}, {2, 2, 255}, {4, 2, 128}, {5, 5, 128}};
        // Clockwise on the screen from the angle: below the centre a quarter turn.
        QTest::newRow("angle") << 8 << 8 << GradientSettings("Angl", 0, false, Gradient(0))
                               << std::vector<Expected>{
                                      {6, 4, 0}, {4, 6, 64}, {2, 4, 128}, {4, 2, 191}};
    }
    void gradientFillsWithoutPixels() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QByteArray, data);
        QFETCH(std::vector<Expected>, expected);
        psd::Document document = Canvas(width, height);
        document.layers.push_back(FillLayer("GdFl", data));
        QString refusal;
        const Picture rows = Render(document, &refusal);
        QVERIFY2(!rows.empty(), qPrintable(refusal));
        for (const Expected& e : expected) {
            for (int c = 0; c < 3; ++c) {
                QCOMPARE(rows[size_t(e.y)][size_t(c)][size_t(e.x)], e.value);
            }
        }
    }

    // A shape without pixels: its fill (here a gradient) drawn through its
    // path, the gradient fitted to the path's box (columns 2 to 6 of 8),
    // white outside it.
    void shapeFillsWithoutPixelsFollowTheirPath() {
        psd::Document document = Canvas(8, 2);
        psd::Layer shape =
            FillLayer("vscg", "GdFl" + GradientSettings("Lnr ", 0, false, Gradient(0)));
        shape.info.push_back({"vmsk", RectanglePath(0.25, 0, 0.75, 1)});
        document.layers.push_back(shape);
        QString refusal;
        const Picture rows = Render(document, &refusal);
        QVERIFY2(!rows.empty(), qPrintable(refusal));
        const int expected[8] = {255, 255, 0, 64, 128, 191, 255, 255};
        for (int x = 0; x < 8; ++x) {
            QCOMPARE(rows[1][0][size_t(x)], expected[x]);
        }
    }

    // A fill layer whose pixels hold its colour inside its path (columns 2
    // to 6 of 8), its vector mask at a density of 20%: the colour shows
    // outside the path too, at 80% over white, which its pixels do not hold.
    void aSoftVectorMaskShowsTheFillPastItsPixels() {
        psd::Document document = Canvas(8, 2);
        psd::Layer shape = Solid({0, 2, 2, 6}, {0, 0, 1}, 1);
        shape.info.push_back({"SoCo", U32(16) + Head("null", 1) + Item("Clr ", Rgb(0, 0, 255))});
        shape.info.push_back({"vmsk", RectanglePath(0.25, 0, 0.75, 1)});
        shape.mask = psd::LayerMask{};
        shape.mask->rect = {0, 2, 2, 6};
        shape.mask->flags = 8;  // from the vector mask
        shape.mask->vectorDensity = 51;
        document.layers.push_back(shape);
        QString refusal;
        const Picture rows = Render(document, &refusal);
        QVERIFY2(!rows.empty(), qPrintable(refusal));
        const int red[8] = {51, 51, 0, 0, 0, 0, 51, 51};
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 8; ++x) {
                QCOMPARE(rows[size_t(y)][0][size_t(x)], red[x]);
                QCOMPARE(rows[size_t(y)][2][size_t(x)], 255);
            }
        }
    }

    // Without a path, a fill layer's raster mask bounds it: the gradient is
    // fitted to the mask's columns 2 to 6 of 8 (as on psd-tools'
    // gradient-fill.psd), white outside them.
    void gradientsFitTheRasterMaskOfTheirLayer() {
        psd::Document document = Canvas(8, 2);
        psd::Layer fill = FillLayer("GdFl", GradientSettings("Lnr ", 0, false, Gradient(0)));
        fill.mask = psd::LayerMask{};
        fill.mask->rect = {0, 2, 2, 6};
        fill.mask->defaultColor = 0;
        fill.channels.push_back(
            {-2, QByteArray(8, char(255)), psd::Compression::Raw, std::nullopt});
        document.layers.push_back(fill);
        QString refusal;
        const Picture rows = Render(document, &refusal);
        QVERIFY2(!rows.empty(), qPrintable(refusal));
        const int expected[8] = {255, 255, 0, 64, 128, 191, 255, 255};
        for (int x = 0; x < 8; ++x) {
            QCOMPARE(rows[0][1][size_t(x)], expected[x]);
        }
    }

    // A shape's stroke over its blue fill along a rectangle (columns and
    // rows 2 to 6 of 8): one pixel inside, one outside, or two centred on
    // the path; pixels whose centre lies within the band are the stroke's
    // red. Dashed one width on, one off from the top left corner, the top
    // side's fourth pixel lies in a gap and its fifth in a dash.
    void shapeStrokesWithoutPixels_data() {
        QTest::addColumn<QByteArray>("alignment");
        QTest::addColumn<double>("width");
        QTest::addColumn<QByteArray>("dashes");
        QTest::addColumn<int>("row");
        QTest::addColumn<std::vector<int>>("expected");  // red and blue of columns 1 to 3 or 3, 4
        const QByteArray inside("strokeStyleAlignInside");
        QTest::newRow("inside") << inside << 1.0 << List(0, {}) << 4
                                << std::vector<int>{255, 255, 255, 0, 0, 255};
        QTest::newRow("outside") << QByteArray("strokeStyleAlignOutside") << 1.0 << List(0, {}) << 4
                                 << std::vector<int>{255, 0, 0, 255, 0, 255};
        QTest::newRow("centred") << QByteArray("strokeStyleAlignCenter") << 2.0 << List(0, {}) << 4
                                 << std::vector<int>{255, 0, 255, 0, 0, 255};
        QTest::newRow("dashed") << inside << 1.0 << List(2, Double(1) + Double(1)) << 2
                                << std::vector<int>{0, 255, 255, 0};
    }
    void shapeStrokesWithoutPixels() {
        QFETCH(QByteArray, alignment);
        QFETCH(double, width);
        QFETCH(QByteArray, dashes);
        QFETCH(int, row);
        QFETCH(std::vector<int>, expected);
        psd::Document document = Canvas(8, 8);
        psd::Layer shape =
            FillLayer("vscg", "SoCo" + U32(16) + Head("null", 1) + Item("Clr ", Rgb(0, 0, 255)));
        shape.info.push_back({"vmsk", RectanglePath(0.25, 0.25, 0.75, 0.75)});
        QByteArray stroke = U32(16) + Head("strokeStyle", 7);
        stroke += Item("strokeEnabled", Bool(true)) + Item("fillEnabled", Bool(true));
        stroke += Item("strokeStyleLineWidth", UnitFloat("#Pxl", width));
        stroke += Item("strokeStyleLineAlignment", Enum("strokeStyleLineAlignment", alignment));
        stroke += Item("strokeStyleLineDashSet", dashes);
        stroke += Item("strokeStyleOpacity", UnitFloat("#Prc", 100));
        stroke +=
            Item("strokeStyleContent", Object("solidColorLayer", 1, Item("Clr ", Rgb(255, 0, 0))));
        while (stroke.size() % 4 != 0) {
            stroke.append('\0');
        }
        shape.info.push_back({"vstk", stroke});
        document.layers.push_back(shape);
        QString refusal;
        const Picture rows = Render(document, &refusal);
        QVERIFY2(!rows.empty(), qPrintable(refusal));
        const size_t first = expected.size() == 6 ? 1 : 3;
        for (size_t i = 0; i < expected.size() / 2; ++i) {
            const size_t x = first + i;
            const int red = expected[2 * i];
            const int blue = expected[2 * i + 1];
            const auto& pixels = rows[size_t(row)];
            QCOMPARE(pixels[0][x], red);
            QCOMPARE(pixels[1][x], red == 255 && blue == 255 ? 255 : 0);  // only white has green
            QCOMPARE(pixels[2][x], blue);
        }
    }

    // A shape whose stroke is on and which is the base of a clipping group:
    // Photoshop shows the stroke above the layers clipped to the shape (its
    // pixels, which hold the stroke, would put it under them). Column 2 is
    // the black stroke, column 3 the green clipped layer, column 1 outside.
    void aStrokeLiesAboveTheLayersClippedToItsShape() {
        psd::Document document = Canvas(8, 8);
        psd::Layer shape = Solid({2, 2, 6, 6}, {0.5, 0.5, 0.5}, 1.0, 8);
        shape.name = QStringLiteral("fill");
        shape.info.push_back(
            {"vscg", "SoCo" + U32(16) + Head("null", 1) + Item("Clr ", Rgb(0, 0, 255))});
        shape.info.push_back({"vmsk", RectanglePath(0.25, 0.25, 0.75, 0.75)});
        QByteArray stroke = U32(16) + Head("strokeStyle", 5);
        stroke += Item("strokeEnabled", Bool(true)) + Item("fillEnabled", Bool(true));
        stroke += Item("strokeStyleLineWidth", UnitFloat("#Pxl", 1));
        stroke += Item("strokeStyleLineAlignment",
                       Enum("strokeStyleLineAlignment", "strokeStyleAlignInside"));
        stroke +=
            Item("strokeStyleContent", Object("solidColorLayer", 1, Item("Clr ", Rgb(0, 0, 0))));
        while (stroke.size() % 4 != 0) {
            stroke.append('\0');
        }
        shape.info.push_back({"vstk", stroke});
        psd::Layer green = Solid({0, 0, 8, 8}, {0, 1, 0}, 1.0, 8);
        green.clipped = true;
        document.layers = {shape, green};
        QString refusal;
        const Picture rows = Render(document, &refusal);
        QVERIFY2(!rows.empty(), qPrintable(refusal));
        const int expected[3][3] = {{255, 255, 255}, {0, 0, 0}, {0, 255, 0}};
        for (size_t x = 1; x <= 3; ++x) {
            for (size_t c = 0; c < 3; ++c) {
                QCOMPARE(rows[4][c][x], expected[x - 1][c]);
            }
        }
    }

    // Fills that cannot be drawn are refused, naming the layer and why, at
    // once: no stops, more stops than any editor makes, noise, a style no
    // gradient has, a pattern.
    void badFillsAreRefused_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("message");
        QTest::newRow("no colour stops")
            << GradientSettings("Lnr ", 0, false, Gradient(0, 100, List(0, {})))
            << "Layer \"fill\" has a fill that cannot be drawn (A gradient has no colour stops.)";
        QByteArray many;
        for (int i = 0; i < 5000; ++i) {
            many += ColorStop(Rgb(i % 256, 0, 0), i % 4097);
        }
        QTest::newRow("five thousand stops")
            << GradientSettings("Lnr ", 0, false, Gradient(0, 100, List(5000, many)))
            << "Layer \"fill\" has a fill that cannot be drawn (A gradient has more colour stops "
               "than 1024.)";
        QTest::newRow("noise")
            << GradientSettings("Lnr ", 0, false, Gradient(0, 100, List(0, {}), "ClNs"))
            << "Layer \"fill\" has a fill that cannot be drawn (A gradient of noise";
        QTest::newRow("unknown style")
            << GradientSettings("Shpb", 0, false, Gradient(0))
            << "Layer \"fill\" has a fill that cannot be drawn (A gradient fill has a style";
    }
    void badFillsAreRefused() {
        QFETCH(QByteArray, data);
        QFETCH(QString, message);
        psd::Document document = Canvas(4, 2);
        document.layers.push_back(FillLayer("GdFl", data));
        QString refusal;
        QVERIFY(Render(document, &refusal).empty());
        QVERIFY2(refusal.startsWith(message), qPrintable(refusal));
    }

    // A pattern of a red, a black and a blue pixel side by side, tiled from
    // the document's left edge, or from a pixel further with a phase of 1.
    void patternFillsTileTheirPattern_data() {
        QTest::addColumn<double>("phase");
        QTest::addColumn<std::vector<int>>("reds");
        QTest::newRow("no phase") << 0.0 << std::vector<int>{255, 0, 0, 255, 0};
        QTest::newRow("phase 1") << 1.0 << std::vector<int>{0, 255, 0, 0, 255};
    }
    void patternFillsTileTheirPattern() {
        QFETCH(double, phase);
        QFETCH(std::vector<int>, reds);
        psd::Document document = Canvas(5, 2);
        const QByteArray red("\xff\x00\x00", 3), blue("\x00\x00\xff", 3), none(3, '\0');
        document.globalInfo.push_back({"Patt", PatternBlock("other", 3, 1, {none, none, none}) +
                                                   PatternBlock("rb", 3, 1, {red, none, blue})});
        document.layers.push_back(FillLayer("PtFl", PatternSettings(QStringLiteral("rb"), phase)));
        QString refusal;
        const Picture rows = Render(document, &refusal);
        QVERIFY2(!rows.empty(), qPrintable(refusal));
        for (size_t y = 0; y < 2; ++y) {
            for (size_t x = 0; x < 5; ++x) {
                QCOMPARE(rows[y][0][x], reds[x]);
                QCOMPARE(rows[y][1][x], 0);
            }
        }
    }

    // Patterns that lie or are missing: refused, before anything their
    // sizes claim is held.
    void badPatternsAreRefused_data() {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("message");
        const QByteArray row(2, '\x80');
        QTest::newRow("not in the document")
            << PatternBlock("other", 2, 1, {row, row, row})
            << "Layer \"fill\" has a fill that cannot be drawn (The pattern \"rb\" is not in "
               "the document.)";
        QTest::newRow("2^31 pixels")
            << PatternBlock("rb", 2, 1, {row, row, row}, 65536, 32768)
            << "Layer \"fill\" has a fill that cannot be drawn (A pattern of 65536 by 32768 "
               "pixels is larger than any drawn.)";
        QTest::newRow("rows its data cannot hold")
            << PatternBlock("rb", 2, 1, {row, row, row}, 64, 64)
            << "Layer \"fill\" has a fill that cannot be drawn (A pattern's data lies about its "
               "sizes.)";
    }
    void badPatternsAreRefused() {
        QFETCH(QByteArray, block);
        QFETCH(QString, message);
        psd::Document document = Canvas(4, 2);
        document.globalInfo.push_back({"Patt", block});
        document.layers.push_back(FillLayer("PtFl", PatternSettings(QStringLiteral("rb"), 0)));
        QString refusal;
        QVERIFY(Render(document, &refusal).empty());
        QVERIFY2(refusal.startsWith(message), qPrintable(refusal));
    }

    // An artboard shows its layers inside its rectangle only (columns 1 and
    // 2 of 4), over its background: gray 128 multiplied over red is (128,
    // 0, 0); outside it nothing is drawn and white shows.
    void artboardsClipTheirLayersOverTheirBackground() {
        psd::Document document = Canvas(4, 1);
        psd::Layer end;
        end.name = QStringLiteral("</Layer group>");
        end.info.push_back({"lsct", U32(3)});
        psd::Layer gray = Solid({0, 0, 1, 4}, {128 / 255.0, 128 / 255.0, 128 / 255.0}, 1.0, 8,
                                QByteArray("mul "));
        psd::Layer artboard;
        artboard.name = QStringLiteral("Artboard");
        artboard.info.push_back({"lsct", U32(1)});
        QByteArray settings = U32(16) + Head("artboard", 3);
        settings +=
            Item("artboardRect", Object("classFloatRect", 4,
                                        Item("Top ", Double(0)) + Item("Left", Double(1)) +
                                            Item("Btom", Double(1)) + Item("Rght", Double(3))));
        settings += Item("artboardBackgroundType", Long(4));
        settings += Item("Clr ", Rgb(255, 0, 0));
        while (settings.size() % 4 != 0) {
            settings.append('\0');
        }
        artboard.info.push_back({"artb", settings});
        document.layers = {end, gray, artboard};
        QString refusal;
        const Picture rows = Render(document, &refusal);
        QVERIFY2(!rows.empty(), qPrintable(refusal));
        const int expected[4][3] = {{255, 255, 255}, {128, 0, 0}, {128, 0, 0}, {255, 255, 255}};
        for (size_t x = 0; x < 4; ++x) {
            for (size_t c = 0; c < 3; ++c) {
                QCOMPARE(rows[0][c][x], expected[x][c]);
            }
        }
    }

    // A gradient map over a gray ramp: blue at black to red at white, the
    // luminosity of a gray its own value; reversed, red at black.
    void gradientMapPicksByLuminosity_data() {
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<int>("gray");
        QTest::addColumn<std::vector<int>>("expected");
        QTest::newRow("black") << false << 0 << std::vector<int>{0, 0, 255};
        QTest::newRow("a third") << false << 85 << std::vector<int>{85, 0, 170};
        QTest::newRow("white") << false << 255 << std::vector<int>{255, 0, 0};
        QTest::newRow("reversed, black") << true << 0 << std::vector<int>{255, 0, 0};
    }
    void gradientMapPicksByLuminosity() {
        QFETCH(bool, reverse);
        QFETCH(int, gray);
        QFETCH(std::vector<int>, expected);
        psd::Document document = Canvas(1, 1);
        document.layers.push_back(
            Solid({0, 0, 1, 1}, {gray / 255.0, gray / 255.0, gray / 255.0}, 1.0, 8));
        document.layers.push_back(FillLayer("grdm", GradientMapBlock(reverse)));
        QString refusal;
        const Picture rows = Render(document, &refusal);
        QVERIFY2(!rows.empty(), qPrintable(refusal));
        for (size_t c = 0; c < 3; ++c) {
            QCOMPARE(rows[0][c][0], expected[c]);
        }
    }

    // A gradient map's block cut anywhere is refused, never read past.
    void gradientMapCutShortIsRefused() {
        const QByteArray whole = GradientMapBlock(false);
        for (const int length : {0, 5, 20, 40, 60}) {
            psd::Document document = Canvas(1, 1);
            document.layers.push_back(Solid({0, 0, 1, 1}, {0.5, 0.5, 0.5}, 1.0, 8));
            document.layers.push_back(FillLayer("grdm", whole.left(length)));
            QString refusal;
            QVERIFY(Render(document, &refusal).empty());
            QVERIFY2(refusal.contains(QStringLiteral("gradient map")), qPrintable(refusal));
        }
    }

private:
    // Version 1, its name "g", blue at 0 and red at 4096 (RGB at 16 bits),
    // two transparency stops, then the noise settings; smoothness 0.
    static QByteArray GradientMapBlock(bool reverse) {
        QByteArray block = Be16(1) + QByteArray(1, reverse ? 1 : 0) + QByteArray(1, 0);
        block += U32(1) + Be16('g');
        block += Be16(2);
        block += U32(0) + U32(50) + Be16(0) + Be16(0) + Be16(0) + Be16(65535) + Be16(0) + Be16(0);
        block +=
            U32(4096) + U32(50) + Be16(0) + Be16(65535) + Be16(0) + Be16(0) + Be16(0) + Be16(0);
        block += Be16(2) + U32(0) + U32(50) + Be16(100) + U32(4096) + U32(50) + Be16(100);
        block += Be16(2) + Be16(0) + Be16(32) + Be16(0) + U32(0) + Be16(0) + Be16(0) + U32(0) +
                 Be16(3) + QByteArray(16, '\0') + Be16(0);
        return block;
    }
};

QTEST_GUILESS_MAIN(EngineFillsTest)
#include "tst_engine_fills.moc"
