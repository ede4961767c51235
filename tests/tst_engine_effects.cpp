// Layer effects rendered: small documents of our own writer with one
// effect each, the expected pixels worked out by hand, read back from the
// rendered rows before any colour conversion; and effect descriptors no
// writer makes refused, naming the layer.
#include "DescriptorBytes.h"
#include "Engine.h"
#include "FillBytes.h"
#include "LayerFixtures.h"
#include "LayerRender.h"
#include "PsdWriter.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <tuple>
#include <vector>

using jopalite::testing::Solid;
using namespace descriptor;

namespace {

constexpr int kSide = 24;  // the canvas
// The square the effects are drawn around: rows and columns 8 to 11.
const psd::Rect kSquare{8, 8, 12, 12};

QByteArray Rgb(double r, double g, double b) {
    return Object("RGBC", 3,
                  Item("Rd  ", Double(r * 255)) + Item("Grn ", Double(g * 255)) +
                      Item("Bl  ", Double(b * 255)));
}

// An lfx2 block holding one enabled effect of the key, with its items.
QByteArray EffectsBlock(const QByteArray& key, uint32_t count, const QByteArray& items) {
    QByteArray data = U32(0) + U32(16) + Head("null", 2);
    data += Item("masterFXSwitch", Bool(true));
    data += Item(key, Object(key, count + 1, Item("enab", Bool(true)) + items));
    while (data.size() % 4 != 0) {
        data.append('\0');
    }
    return data;
}

// An lfx2 block holding several enabled effects, each its key, item count and items.
QByteArray SeveralEffects(const std::vector<std::tuple<QByteArray, uint32_t, QByteArray>>& all) {
    QByteArray data = U32(0) + U32(16) + Head("null", uint32_t(all.size() + 1));
    data += Item("masterFXSwitch", Bool(true));
    for (const auto& [key, count, items] : all) {
        data += Item(key, Object(key, count + 1, Item("enab", Bool(true)) + items));
    }
    while (data.size() % 4 != 0) {
        data.append('\0');
    }
    return data;
}

QByteArray Overlay(double opacity) {
    return EffectsBlock("SoFi", 3,
                        Item("Md  ", Enum("BlnM", "Nrml")) + Item("Clr ", Rgb(1, 0, 0)) +
                            Item("Opct", UnitFloat("#Prc", opacity)));
}

QByteArray Stroke(const QByteArray& position, double size) {
    return EffectsBlock("FrFX", 6,
                        Item("Styl", Enum("FStl", position)) + Item("PntT", Enum("FrFl", "SClr")) +
                            Item("Md  ", Enum("BlnM", "Nrml")) +
                            Item("Opct", UnitFloat("#Prc", 100)) +
                            Item("Sz  ", UnitFloat("#Pxl", size)) + Item("Clr ", Rgb(0, 0, 0)));
}

QByteArray Shadow(double angle, double distance, double size, bool knocksOut = true,
                  bool globalLight = false) {
    return EffectsBlock(
        "DrSh", 9,
        Item("Md  ", Enum("BlnM", "Mltp")) + Item("Clr ", Rgb(0, 0, 0)) +
            Item("Opct", UnitFloat("#Prc", 100)) + Item("uglg", Bool(globalLight)) +
            Item("lagl", UnitFloat("#Ang", angle)) + Item("Dstn", UnitFloat("#Pxl", distance)) +
            Item("Ckmt", UnitFloat("#Prc", 0)) + Item("blur", UnitFloat("#Pxl", size)) +
            Item("layerConceals", Bool(knocksOut)));
}

// A linear gradient overlay from black to white, straight (smoothness 0),
// at 0 degrees; `colors` replaces its stops.
QByteArray GradientOverlay(bool align, bool reverse, const QByteArray& colors = {}) {
    auto stop = [](double v, int location) {
        return Object(
            "Clrt", 3,
            Item("Clr ", Rgb(v, v, v)) + Item("Lctn", Long(location)) + Item("Mdpn", Long(50)));
    };
    const QByteArray stops = colors.isNull() ? List(2, stop(0, 0) + stop(1, 4096)) : colors;
    const QByteArray gradient =
        Object("Grdn", 3,
               Item("GrdF", Enum("GrdF", "CstS")) + Item("Intr", Double(0)) + Item("Clrs", stops));
    return EffectsBlock("GrFl", 9,
                        Item("Md  ", Enum("BlnM", "Nrml")) + Item("Opct", UnitFloat("#Prc", 100)) +
                            Item("Grad", gradient) + Item("Angl", UnitFloat("#Ang", 0)) +
                            Item("Type", Enum("GrdT", "Lnr ")) + Item("Rvrs", Bool(reverse)) +
                            Item("Algn", Bool(align)) + Item("Scl ", UnitFloat("#Prc", 100)) +
                            Item("Ofst", Object("Pnt ", 2,
                                                Item("Hrzn", UnitFloat("#Prc", 0)) +
                                                    Item("Vrtc", UnitFloat("#Prc", 0)))));
}

// The pattern "rgb" of the test documents: a red, a black and a blue pixel
// side by side.
QByteArray PatternPatt() {
    const QByteArray none(3, '\0');
    QByteArray red = none, blue = none;
    red[0] = char(255);
    blue[2] = char(255);
    return PatternBlock("rgb", 3, 1, {red, none, blue});
}

QByteArray PatternItems(const QString& id, bool align) {
    return Item("Ptrn", Object("Ptrn", 1, Item("Idnt", Text(id + QChar(0))))) +
           Item("Algn", Bool(align)) +
           Item("phase", Object("Pnt ", 2, Item("Hrzn", Double(0)) + Item("Vrtc", Double(0))));
}

QByteArray PatternOverlay(const QString& id, bool align) {
    return EffectsBlock("patternFill", 5,
                        Item("Md  ", Enum("BlnM", "Nrml")) + Item("Opct", UnitFloat("#Prc", 100)) +
                            PatternItems(id, align));
}

// A 1-pixel outside stroke painted with the pattern, linked with the layer.
QByteArray PatternStroke() {
    return EffectsBlock("FrFX", 8,
                        Item("Styl", Enum("FStl", "OutF")) + Item("PntT", Enum("FrFl", "Ptrn")) +
                            Item("Md  ", Enum("BlnM", "Nrml")) +
                            Item("Opct", UnitFloat("#Prc", 100)) +
                            Item("Sz  ", UnitFloat("#Pxl", 1)) + PatternItems("rgb", true));
}

// The square, 16 wide over columns 4 to 19 and rows 8 to 11, carrying the
// effects, with the pattern in the document.
psd::Document WideSquareWith(const QByteArray& effects);

// A white canvas and a grey square carrying the effects block (and a fill
// opacity, when not full).
psd::Document SquareWith(const QByteArray& effects, int fill = 255, int side = kSide,
                         psd::Rect squareRect = kSquare) {
    psd::Document document;
    document.width = side;
    document.height = side;
    document.depth = 8;
    document.mode = psd::ColorMode::RGB;
    document.compression = psd::Compression::RLE;
    psd::PaintTestPicture(document);
    psd::MarkWithoutComposite(document);
    document.layers.push_back(Solid({0, 0, side, side}, {1.0, 1.0, 1.0}, 1.0));
    psd::Layer square = Solid(squareRect, {0.5, 0.5, 0.5}, 1.0);
    square.name = QStringLiteral("square");
    square.info.push_back({"lfx2", effects});
    if (fill != 255) {
        square.info.push_back({"iOpa", QByteArray(1, char(fill)) + QByteArray(3, '\0')});
    }
    document.layers.push_back(square);
    return document;
}

psd::Document WideSquareWith(const QByteArray& effects) {
    psd::Document document = SquareWith(effects, 255, kSide, psd::Rect{8, 4, 12, 20});
    document.globalInfo.push_back({"Patt", PatternPatt()});
    return document;
}

// The rendered rows: picture[y][x] the pixel's red, green and blue, 0..1.
using Pixel = std::vector<double>;
std::vector<std::vector<Pixel>> Render(const psd::Document& source) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("e.psd"));
    if (!psd::WriteFile(source, path)) {
        return {};
    }
    const engine::PsdDocument document = engine::ReadPsdDocument(path.toStdString());
    engine::RenderedRows rows(document);
    std::vector<std::vector<Pixel>> picture;
    for (uint32_t y = 0; y < document.height; ++y) {
        rows.next();
        std::vector<Pixel> row(document.width, Pixel(3));
        for (size_t c = 0; c < 3; ++c) {
            for (uint32_t x = 0; x < document.width; ++x) {
                row[x][c] = rows.rowOf(c)[x] / 255.0;
            }
        }
        picture.push_back(row);
    }
    return picture;
}

struct Expected {
    int x, y;
    Pixel pixel;
};

}  // namespace

Q_DECLARE_METATYPE(psd::Document)

class EngineEffectsTest : public QObject {
    Q_OBJECT

private slots:
    void drawn_data() {
        QTest::addColumn<psd::Document>("document");
        QTest::addColumn<std::vector<Expected>>("expected");
        const Pixel white{1, 1, 1}, grey{0.5, 0.5, 0.5}, black{0, 0, 0}, red{1, 0, 0};
        // Over the grey square, inside and out.
        QTest::newRow("colour overlay")
            << SquareWith(Overlay(100))
            << std::vector<Expected>{{8, 8, red}, {11, 11, red}, {7, 8, white}, {12, 11, white}};
        QTest::newRow("colour overlay at half")
            << SquareWith(Overlay(50))
            << std::vector<Expected>{{9, 9, {0.75, 0.25, 0.25}}, {7, 9, white}};
        // A 1-pixel stroke outside: the pixels along each side, none
        // inside or two pixels out.
        QTest::newRow("outside stroke")
            << SquareWith(Stroke("OutF", 1))
            << std::vector<Expected>{{9, 7, black},   {7, 9, black}, {12, 10, black},
                                     {10, 12, black}, {9, 9, grey},  {8, 8, grey},
                                     {9, 6, white},   {6, 9, white}, {13, 10, white}};
        QTest::newRow("inside stroke")
            << SquareWith(Stroke("InsF", 1))
            << std::vector<Expected>{{8, 9, black}, {11, 10, black}, {9, 9, grey}, {7, 9, white}};
        // Light from above (90 degrees): the shadow falls 10 rows down, sharp.
        QTest::newRow("shadow below")
            << SquareWith(Shadow(90, 10, 0))
            << std::vector<Expected>{{8, 18, black}, {11, 21, black}, {8, 17, white},
                                     {8, 22, white}, {12, 19, white}, {9, 9, grey}};
        // Light from the right (0 degrees): the shadow falls 10 columns left.
        QTest::newRow("shadow left")
            << SquareWith(Shadow(0, 10, 0))
            << std::vector<Expected>{{0, 8, black}, {1, 11, black}, {2, 8, white}, {9, 9, grey}};
        // The inner shadow lies above the colour overlay (the dialog's order):
        // a sharp one 2 pixels down darkens the square's top 2 rows over the red.
        const QByteArray inner = Item("Md  ", Enum("BlnM", "Nrml")) + Item("Clr ", Rgb(0, 0, 0)) +
                                 Item("Opct", UnitFloat("#Prc", 100)) + Item("uglg", Bool(false)) +
                                 Item("lagl", UnitFloat("#Ang", 90)) +
                                 Item("Dstn", UnitFloat("#Pxl", 2)) +
                                 Item("blur", UnitFloat("#Pxl", 0));
        const QByteArray overlay = Item("Md  ", Enum("BlnM", "Nrml")) + Item("Clr ", Rgb(1, 0, 0)) +
                                   Item("Opct", UnitFloat("#Prc", 100));
        QTest::newRow("inner shadow over the colour overlay")
            << SquareWith(SeveralEffects(
                   {{QByteArray("IrSh"), 7u, inner}, {QByteArray("SoFi"), 3u, overlay}}))
            << std::vector<Expected>{{9, 8, black}, {9, 9, black}, {9, 10, red}, {9, 11, red}};
        // "Use global light": the document's angle (resource 1037, here 0:
        // light from the right), not the effect's own 90.
        psd::Document global = SquareWith(Shadow(90, 10, 0, true, true));
        global.resources.push_back({1037, QByteArray(4, '\0')});
        QTest::newRow("shadow in the global light")
            << global << std::vector<Expected>{{0, 8, black}, {9, 19, white}};
        // A gradient aligned with the layer spans its 16 columns: black at
        // column 4, a quarter of the way at 8, the middle at 12; reversed,
        // white at 4. Not aligned, it spans the canvas's 24 columns.
        const Pixel quarter{0.25, 0.25, 0.25}, half{0.5, 0.5, 0.5};
        QTest::newRow("gradient overlay aligned")
            << WideSquareWith(GradientOverlay(true, false))
            << std::vector<Expected>{{4, 9, black},  {8, 9, quarter},
                                     {12, 10, half}, {16, 8, {0.75, 0.75, 0.75}},
                                     {3, 9, white},  {20, 9, white}};
        QTest::newRow("gradient overlay reversed")
            << WideSquareWith(GradientOverlay(true, true))
            << std::vector<Expected>{{4, 9, white}, {8, 9, {0.75, 0.75, 0.75}}, {12, 9, half}};
        QTest::newRow("gradient overlay on the canvas")
            << WideSquareWith(GradientOverlay(false, false))
            << std::vector<Expected>{{6, 9, quarter}, {12, 9, half}, {18, 9, {0.75, 0.75, 0.75}}};
        // The pattern linked with the layer starts at its left column (4);
        // not linked, at the canvas's (column 4 is then 4 mod 3: black).
        const Pixel blue{0, 0, 1};
        QTest::newRow("pattern overlay linked")
            << WideSquareWith(PatternOverlay(QStringLiteral("rgb"), true))
            << std::vector<Expected>{{4, 8, red}, {5, 8, black}, {6, 11, blue},
                                     {7, 9, red}, {19, 9, red},  {3, 9, white}};
        QTest::newRow("pattern overlay on the canvas")
            << WideSquareWith(PatternOverlay(QStringLiteral("rgb"), false))
            << std::vector<Expected>{{4, 8, black}, {5, 8, blue}, {6, 9, red}};
        QTest::newRow("stroke of a pattern")
            << WideSquareWith(PatternStroke())
            << std::vector<Expected>{{4, 7, red}, {5, 7, black}, {6, 12, blue}, {5, 9, grey}};
        // A shape's own stroke (1 pixel inside its path, black) stays above
        // a colour overlay: the overlay's red inside it only.
        psd::Document stroked = SquareWith(Overlay(100));
        psd::Layer& shape = stroked.layers.back();
        shape.info.push_back(
            {"vscg", "SoCo" + U32(16) + Head("null", 1) + Item("Clr ", Rgb(0.5, 0.5, 0.5))});
        shape.info.push_back({"vmsk", RectanglePath(8 / 24.0, 8 / 24.0, 12 / 24.0, 12 / 24.0)});
        QByteArray vstk = U32(16) + Head("strokeStyle", 5);
        vstk += Item("strokeEnabled", Bool(true)) + Item("fillEnabled", Bool(true));
        vstk += Item("strokeStyleLineWidth", UnitFloat("#Pxl", 1));
        vstk += Item("strokeStyleLineAlignment",
                     Enum("strokeStyleLineAlignment", "strokeStyleAlignInside"));
        vstk +=
            Item("strokeStyleContent", Object("solidColorLayer", 1, Item("Clr ", Rgb(0, 0, 0))));
        while (vstk.size() % 4 != 0) {
            vstk.append('\0');
        }
        shape.info.push_back({"vstk", vstk});
        QTest::newRow("shape stroke above the overlay")
            << stroked << std::vector<Expected>{{8, 9, black}, {11, 10, black}, {9, 8, black},
                                                {9, 9, red},   {10, 10, red},   {7, 9, white}};
        // A base's colour overlay with a green layer clipped to the square's
        // left half: blended as a group (Photoshop's default), the overlay
        // lies over the whole clipping group; otherwise over the base alone,
        // under the green. "Blend interior effects as group" puts the
        // overlay under the base's fill opacity (here 0: the base, overlay
        // and all, gone; the green on the white).
        const Pixel green{0, 1, 0};
        auto clipping = [&](bool asGroup, bool interiorAsGroup, int fill) {
            psd::Document document = SquareWith(Overlay(100), fill);
            if (!asGroup) {
                document.layers.back().info.push_back({"clbl", QByteArray::fromHex("00000000")});
            }
            if (interiorAsGroup) {
                document.layers.back().info.push_back({"infx", QByteArray::fromHex("01000000")});
            }
            psd::Layer left = Solid({8, 8, 12, 10}, {0.0, 1.0, 0.0}, 1.0);
            left.clipped = true;
            document.layers.push_back(left);
            return document;
        };
        QTest::newRow("overlay over a clipping group")
            << clipping(true, false, 255)
            << std::vector<Expected>{{8, 9, red}, {9, 10, red}, {10, 9, red}, {7, 9, white}};
        QTest::newRow("overlay under clipped layers blended alone")
            << clipping(false, false, 255)
            << std::vector<Expected>{{8, 9, green}, {9, 10, green}, {10, 9, red}, {7, 9, white}};
        QTest::newRow("interior effects under the fill of a base")
            << clipping(false, true, 0)
            << std::vector<Expected>{{8, 9, green}, {10, 9, white}, {11, 11, white}};
        // A group's effects act on its layers composited: two squares
        // (columns 8 to 11 and 14 to 17) in a group with a colour overlay or
        // a 1-pixel outside stroke, drawn around each.
        auto grouped = [&](const QByteArray& effects) {
            psd::Document document = SquareWith(Overlay(100));
            document.layers.back().info.clear();
            psd::Layer end;
            end.name = QStringLiteral("</Layer group>");
            end.info.push_back({"lsct", U32(3)});
            psd::Layer second = Solid({8, 14, 12, 18}, {0.5, 0.5, 0.5}, 1.0);
            psd::Layer group;
            group.name = QStringLiteral("group");
            group.info.push_back({"lsct", U32(1)});
            group.info.push_back({"lfx2", effects});
            document.layers.insert(document.layers.begin() + 1, end);
            document.layers.push_back(second);
            document.layers.push_back(group);
            return document;
        };
        QTest::newRow("group overlay")
            << grouped(Overlay(100))
            << std::vector<Expected>{{9, 9, red}, {15, 10, red}, {13, 9, white}, {7, 9, white}};
        QTest::newRow("group stroke")
            << grouped(Stroke("OutF", 1))
            << std::vector<Expected>{{9, 7, black}, {15, 7, black}, {12, 9, black}, {13, 9, black},
                                     {9, 9, grey},  {15, 9, grey},  {9, 5, white}};
        // Fill opacity 0: the content is gone, the effects stay at full
        // strength; the shadow is knocked out under the layer unless told not.
        QTest::newRow("overlay under fill 0")
            << SquareWith(Overlay(100), 0) << std::vector<Expected>{{9, 9, red}, {7, 9, white}};
        QTest::newRow("stroke under fill 0") << SquareWith(Stroke("OutF", 1), 0)
                                             << std::vector<Expected>{{9, 7, black}, {9, 9, white}};
        QTest::newRow("knocked-out shadow under fill 0")
            << SquareWith(Shadow(90, 2, 0), 0)
            << std::vector<Expected>{{9, 11, white}, {9, 12, black}, {9, 13, black}};
        QTest::newRow("shadow under fill 0, not knocked out")
            << SquareWith(Shadow(90, 2, 0, false), 0)
            << std::vector<Expected>{{9, 11, black}, {9, 12, black}, {9, 9, white}};
    }
    void drawn() {
        QFETCH(psd::Document, document);
        QFETCH(std::vector<Expected>, expected);
        const auto picture = Render(document);
        QCOMPARE(int(picture.size()), document.height);
        for (const Expected& e : expected) {
            const Pixel& got = picture[size_t(e.y)][size_t(e.x)];
            for (size_t c = 0; c < 3; ++c) {
                if (std::abs(got[c] - e.pixel[c]) > 1.5 / 255) {
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) channel %3: %4, expected %5")
                                         .arg(e.x)
                                         .arg(e.y)
                                         .arg(c)
                                         .arg(got[c])
                                         .arg(e.pixel[c])));
                }
            }
        }
    }

    // Wide strokes are measured otherwise than narrow ones (whole pixels,
    // in two passes): both reach their width along the sides, no further,
    // and round the corners (a pixel diagonal from the corner at more than
    // the width stays clear).
    void strokeWidths_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 6;
        QTest::newRow("wide") << 20;
    }
    void strokeWidths() {
        QFETCH(int, width);
        // A 64-pixel canvas, the square over rows and columns 28 to 35.
        const auto picture =
            Render(SquareWith(Stroke("OutF", width), 255, 64, psd::Rect{28, 28, 36, 36}));
        QVERIFY(!picture.empty());
        auto red = [&](int x, int y) { return picture[size_t(y)][size_t(x)][0]; };
        QCOMPARE(red(30, 28 - width), 0.0);      // the stroke's last row above
        QCOMPARE(red(30, 28 - width - 1), 1.0);  // and past it
        QCOMPARE(red(35 + width, 31), 0.0);
        QCOMPARE(red(35 + width + 1, 31), 1.0);
        QCOMPARE(red(30, 30), 128 / 255.0);  // the square itself
        // Diagonally off the corner (28, 28): inside the width, and beyond it.
        const int in = int(width / std::sqrt(2.0)) - 1;
        const int out = int(width / std::sqrt(2.0)) + 2;
        QCOMPARE(red(28 - in, 28 - in), 0.0);
        QCOMPARE(red(28 - out, 28 - out), 1.0);
    }

    // Each worker renders every other band of rows and starts its effects
    // afresh before a band when the band lies past what they reach: the
    // rows come out the same whatever the number of workers.
    // The same with the bars in a group casting the shadow: the group's own
    // compositor too starts afresh.
    void sameRowsOnEveryWorkerCount_data() {
        QTest::addColumn<bool>("grouped");
        QTest::newRow("layer") << false;
        QTest::newRow("group") << true;
    }
    void sameRowsOnEveryWorkerCount() {
        QFETCH(bool, grouped);
        // 40 x 400: bars of different lengths down the middle, casting a
        // wide shadow over every band (a worker that kept what its blur saw
        // before its last band would show it).
        psd::Document written = SquareWith(Shadow(120, 30, 20), 255, 40, psd::Rect{0, 8, 400, 32});
        written.height = 400;
        psd::PaintTestPicture(written);  // the composite, at the new height
        written.layers.front() = Solid({0, 0, 400, 40}, {1.0, 1.0, 1.0}, 1.0);
        QByteArray bars(400 * 24, '\0');
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < (y * 7) % 24; ++x) {
                bars[y * 24 + x] = (y / 5) % 2 == 0 ? char(255) : char(0);
            }
        }
        written.layers.back().channels.front().plane = bars;
        if (grouped) {
            psd::Layer end;
            end.name = QStringLiteral("</Layer group>");
            end.info.push_back({"lsct", U32(3)});
            psd::Layer group;
            group.name = QStringLiteral("group");
            group.info.push_back({"lsct", U32(1)});
            // The shadow moves to the group.
            group.info.push_back(written.layers.back().info.front());
            written.layers.back().info.clear();
            written.layers.insert(written.layers.begin() + 1, end);
            written.layers.push_back(group);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tall.psd"));
        QVERIFY(psd::WriteFile(written, path));
        const engine::PsdDocument document = engine::ReadPsdDocument(path.toStdString());
        auto bytes = [&](int threads) {
            engine::RenderedRows rows(document, threads);
            QByteArray all;
            for (uint32_t y = 0; y < document.height; ++y) {
                rows.next();
                for (size_t c = 0; c < 3; ++c) {
                    all.append(reinterpret_cast<const char*>(rows.rowOf(c)), document.width);
                }
            }
            return all;
        };
        const QByteArray one = bytes(1);
        QVERIFY(one.count(char(255)) < one.size());  // the shadow is there
        // It falls right of the layer (columns 32 on), the light being at
        // 120 degrees: the group's as the layer's.
        int shaded = 0;
        for (int y = 0; y < 400; ++y) {
            shaded += uint8_t(one[(y * 3) * 40 + 36]) < 250 ? 1 : 0;
        }
        QVERIFY2(shaded > 100, qPrintable(QString::number(shaded)));
        QCOMPARE(bytes(3), one);
        QCOMPARE(bytes(8), one);
    }

    // A blurred shadow fades out from its middle and reaches no further
    // than its size past the square it falls from (rows 18 to 21 here).
    void blurredShadowFades() {
        const auto picture = Render(SquareWith(Shadow(90, 10, 4)));
        QVERIFY(!picture.empty());
        const double middle = picture[19][9][0];
        const double edge = picture[15][9][0];
        QVERIFY2(middle < 0.75, qPrintable(QString::number(middle)));
        QVERIFY2(edge > middle && edge < 1.0, qPrintable(QString::number(edge)));
        QCOMPARE(picture[13][9][0], 1.0);
        QCOMPARE(picture[19][3][0], 1.0);
    }

    // Values no writer makes: the layers refused with a message that names
    // the layer, at once.
    void malformedRefused_data() {
        QTest::addColumn<QByteArray>("effects");
        QTest::addColumn<QString>("message");
        QTest::newRow("size of 2^31")
            << Shadow(90, 10, 2147483648.0) << QStringLiteral("size of 2147483648 pixels");
        QTest::newRow("negative distance")
            << Shadow(90, -5, 4) << QStringLiteral("distance of -5 pixels");
        QTest::newRow("opacity past 100%")
            << EffectsBlock("SoFi", 2,
                            Item("Clr ", Rgb(1, 0, 0)) + Item("Opct", UnitFloat("#Prc", 1e9)))
            << QStringLiteral("opacity of 1000000000%");
        // Objects 1,000 deep inside the colour overlay.
        QByteArray deep = Item("Clr ", Rgb(1, 0, 0));
        for (int i = 0; i < 1000; ++i) {
            deep = Item("Deep", Object("null", 1, deep));
        }
        QTest::newRow("nested 1000 deep")
            << EffectsBlock("SoFi", 1, deep) << QStringLiteral("layer \"square\"");
    }
    void malformedRefused() {
        QFETCH(QByteArray, effects);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bad.psd"));
        QVERIFY(psd::WriteFile(SquareWith(effects), path));
        const engine::PsdDocument document = engine::ReadPsdDocument(path.toStdString());
        try {
            engine::RenderedRows rows(document);
            QFAIL("rendered");
        } catch (const engine::FormatError& error) {
            const QString text = QString::fromStdString(error.message);
            QVERIFY2(text.contains(message), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("\"square\"")), qPrintable(text));
        }
    }

    // What is not drawn yet keeps the refusal, naming the layer and what it
    // has: an effect of a kind not drawn, a mask that hides the effects.
    void undrawnNamed_data() {
        QTest::addColumn<psd::Document>("document");
        QTest::addColumn<QString>("message");
        QTest::newRow("bevel") << SquareWith(EffectsBlock("ebbl", 0, QByteArray()))
                               << QStringLiteral("Layer \"square\" has a bevel and emboss effect");
        psd::Document hiding = SquareWith(Overlay(100));
        psd::Layer& square = hiding.layers.back();
        square.mask = psd::LayerMask{};
        square.mask->rect = kSquare;
        square.channels.push_back(
            {-2, QByteArray(16, '\xff'), psd::Compression::Raw, std::nullopt});
        square.info.push_back({"lmgm", QByteArray::fromHex("01000000")});
        // A shadow 30,000 pixels above a layer 30,000 pixels wide: gigabytes
        // of rows it would hold, refused before any are taken.
        psd::Document wide = SquareWith(Shadow(270, 30000, 250), 255, 2);
        wide.width = 30000;
        psd::PaintTestPicture(wide);
        wide.layers.front() = Solid({0, 0, 2, 30000}, {1.0, 1.0, 1.0}, 1.0);
        wide.layers.back() = Solid({0, 0, 2, 30000}, {0.5, 0.5, 0.5}, 1.0);
        wide.layers.back().name = QStringLiteral("square");
        wide.layers.back().info.push_back({"lfx2", Shadow(270, 30000, 250)});
        QTest::newRow("shadow too far for the width")
            << wide
            << QStringLiteral("Layer \"square\" has layer effects reaching too far for a document");
        QTest::newRow("gradient without stops")
            << WideSquareWith(GradientOverlay(true, false, List(0, QByteArray())))
            << QStringLiteral(
                   "Layer \"square\" has a gradient overlay effect that cannot be drawn (A "
                   "gradient has no colour stops.)");
        QTest::newRow("pattern not in the document")
            << WideSquareWith(PatternOverlay(QStringLiteral("elsewhere"), true))
            << QStringLiteral(
                   "Layer \"square\" has a pattern overlay effect that cannot be drawn (The "
                   "pattern \"elsewhere\" is not in the document.)");
        QTest::newRow("mask hides effects")
            << hiding << QStringLiteral("Layer \"square\" has layer effects that its mask hides");
        // Lab blends only in the normal mode; a shadow multiplies.
        QByteArray labShadow = Shadow(90, 2, 0);
        labShadow.replace(Rgb(0, 0, 0), Object("LbCl", 3,
                                               Item("Lmnc", Double(0)) + Item("A   ", Double(0)) +
                                                   Item("B   ", Double(0))));
        psd::Document lab = SquareWith(labShadow);
        lab.mode = psd::ColorMode::Lab;
        psd::PaintTestPicture(lab);
        QTest::newRow("a multiplying shadow in Lab")
            << lab
            << QStringLiteral(
                   "Layer \"square\" has a layer effect with a blend mode other than "
                   "normal in a Lab document");
    }
    void undrawnNamed() {
        QFETCH(psd::Document, document);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("undrawn.psd"));
        QVERIFY(psd::WriteFile(document, path));
        const engine::PsdDocument read = engine::ReadPsdDocument(path.toStdString());
        try {
            engine::RenderedRows rows(read);
            QFAIL("rendered");
        } catch (const engine::FormatError& error) {
            QVERIFY2(QString::fromStdString(error.message).startsWith(message),
                     error.message.c_str());
        }
    }
};

QTEST_APPLESS_MAIN(EngineEffectsTest)
#include "tst_engine_effects.moc"
