// Writes the hostile documents: small files whose headers claim far more
// than they hold (huge rectangles without pixels, tens of thousands of empty
// layers and groups, feathers wider than the document, vector masks of a
// thousand page-sized shapes, a name of 600,000 characters...). Each must
// convert or be refused within a couple of seconds and a few hundred
// megabytes; bench/hostile_bench measures that, and the small ones are kept
// as fixtures in tests/fuzz/hostile and seed the fuzzer.
//
//   make_hostile FOLDER [--small]     (--small: only those under 64 KB)
#include "DescriptorBytes.h"
#include "PsdWriter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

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

// A document without a composite of its own, so that its layers are rendered.
psd::Document Canvas(int width, int height) {
    psd::Document document;
    document.width = width;
    document.height = height;
    document.compression = psd::Compression::RLE;
    psd::PaintTestPicture(document);
    psd::MarkWithoutComposite(document);
    return document;
}

// A layer of one grey over rect, its channels RLE-packed.
psd::Layer Grey(psd::Rect rect, uint8_t value = 128) {
    psd::Layer layer;
    layer.name = QStringLiteral("grey");
    layer.rect = rect;
    const int pixels = (rect.right - rect.left) * (rect.bottom - rect.top);
    for (int16_t id = -1; id < 3; ++id) {
        layer.channels.push_back({id, QByteArray(pixels, char(id < 0 ? 255 : value)),
                                  psd::Compression::RLE, std::nullopt});
    }
    return layer;
}

// A layer that claims rect and stores no channel at all.
psd::Layer Claim(psd::Rect rect) {
    psd::Layer layer;
    layer.name = QStringLiteral("claim");
    layer.rect = rect;
    return layer;
}

psd::Layer Divider(uint32_t type) {
    psd::Layer layer;
    layer.name = type == 3 ? QStringLiteral("</Layer group>") : QStringLiteral("Group");
    QByteArray data = Be32(type);
    if (type != 3) {
        data += "8BIMnorm";
    }
    layer.info.push_back({"lsct", data});
    return layer;
}

// One 26-byte path record.
QByteArray PathRecord(uint16_t selector, const QByteArray& rest) {
    QByteArray record = Be16(selector) + rest;
    record.append(26 - record.size(), '\0');
    return record;
}

// A point as fractions of the document's height and width.
QByteArray Point(double y, double x) {
    return Be32(uint32_t(int32_t(y * 16777216.0))) + Be32(uint32_t(int32_t(x * 16777216.0)));
}

// A vector mask of `shapes` rectangles from (top, left) to (bottom, right),
// in fractions of the document, each a shape of its own (combined).
QByteArray Rectangles(int shapes, double top, double left, double bottom, double right) {
    QByteArray block = Be32(3) + Be32(0) + PathRecord(6, {}) + PathRecord(8, Be16(0));
    for (int s = 0; s < shapes; ++s) {
        block += PathRecord(0, Be16(4) + Be16(1));
        for (const auto& [y, x] :
             {std::pair{top, left}, {top, right}, {bottom, right}, {bottom, left}}) {
            block += PathRecord(1, Point(y, x) + Point(y, x) + Point(y, x));
        }
    }
    return block;
}

// One-pixel layers on a one-pixel canvas, each with an empty user mask
// feathered 1000 px.
psd::Document FeatheredEmptyMasks(int count) {
    psd::Document d = Canvas(1, 1);
    for (int i = 0; i < count; ++i) {
        psd::Layer layer = Grey({0, 0, 1, 1});
        layer.mask = psd::LayerMask{};
        layer.mask->userFeather = 1000.0;
        layer.channels.push_back({-2, QByteArray(), psd::Compression::RLE, std::nullopt});
        d.layers.push_back(layer);
    }
    return d;
}

// 100 one-pixel layers on a square canvas, each with this vector mask
// feathered 1000 px.
psd::Document FeatheredPaths(int size, const QByteArray& path) {
    psd::Document d = Canvas(size, size);
    for (int i = 0; i < 100; ++i) {
        psd::Layer layer = Grey({0, 0, 1, 1});
        layer.mask = psd::LayerMask{};
        layer.mask->flags = 8;
        layer.mask->vectorFeather = 1000.0;
        layer.info.push_back({"vmsk", path});
        d.layers.push_back(layer);
    }
    return d;
}

// A fill layer without pixels ("GdFl") of a gradient of `stops` stops from
// black to white, in a style.
psd::Layer GradientFill(int stops, const QByteArray& style) {
    using namespace descriptor;
    QByteArray colors;
    for (int i = 0; i < stops; ++i) {
        const double v = stops > 1 ? 255.0 * i / (stops - 1) : 0.0;
        const QByteArray color = Object(
            "RGBC", 3, Item("Rd  ", Double(v)) + Item("Grn ", Double(v)) + Item("Bl  ", Double(v)));
        colors += Object("Clrt", 4,
                         Item("Clr ", color) + Item("Type", Enum("Clry", "UsrS")) +
                             Item("Lctn", Long(stops > 1 ? 4096 * i / (stops - 1) : 0)) +
                             Item("Mdpn", Long(50)));
    }
    const QByteArray gradient =
        Object("Grdn", 3,
               Item("GrdF", Enum("GrdF", "CstS")) + Item("Intr", Double(4096)) +
                   Item("Clrs", List(uint32_t(stops), colors)));
    QByteArray data = U32(16) + Head("null", 3) + Item("Type", Enum("GrdT", style)) +
                      Item("Angl", UnitFloat("#Ang", 30)) + Item("Grad", gradient);
    while (data.size() % 4 != 0) {
        data.append('\0');
    }
    psd::Layer layer;
    layer.name = QStringLiteral("gradient");
    layer.info.push_back({"GdFl", data});
    return layer;
}

// A "Patt" block of one RGB pattern "p" whose rectangles claim width by
// height pixels and whose planes hold a byte each.
QByteArray ClaimingPattern(uint32_t width, uint32_t height) {
    QByteArray arrays;
    for (int c = 0; c < 3; ++c) {
        const QByteArray array = Be32(8) + Be32(0) + Be32(0) + Be32(height) + Be32(width) +
                                 Be16(8) + QByteArray(1, '\0') + QByteArray(1, '\x80');
        arrays += Be32(1) + Be32(uint32_t(array.size())) + array;
    }
    arrays += Be32(0) + Be32(0);
    const QByteArray body = Be32(0) + Be32(0) + Be32(height) + Be32(width) + Be32(3) + arrays;
    QByteArray pattern = Be32(1) + Be32(3) + Be16(uint16_t(height)) + Be16(uint16_t(width)) +
                         Be32(0) + QByteArray(1, 1) + "p";
    pattern += Be32(3) + Be32(uint32_t(body.size())) + body;
    QByteArray block = Be32(uint32_t(pattern.size())) + pattern;
    while (block.size() % 4 != 0) {
        block.append('\0');
    }
    return block;
}

struct Hostile {
    const char* name;
    std::function<psd::Document()> make;
};

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

std::vector<Hostile> Documents() {
    std::vector<Hostile> all;
    all.push_back({"claim-2e30-wide", [] {
                       psd::Document d = Canvas(1, 1);
                       d.layers.push_back(Claim({0, 0, 1, 1 << 30}));
                       return d;
                   }});
    all.push_back({"claim-2e31-wide", [] {
                       psd::Document d = Canvas(1, 1);
                       d.layers.push_back(Claim({0, -(1 << 30), 1, 1 << 30}));
                       return d;
                   }});
    all.push_back({"claims-1000-of-2e20-wide", [] {
                       psd::Document d = Canvas(1, 1);
                       for (int i = 0; i < 1000; ++i) {
                           d.layers.push_back(Claim({0, 0, 1, 1 << 20}));
                       }
                       return d;
                   }});
    all.push_back({"claim-2e32-tall", [] {
                       psd::Document d = Canvas(1, 1);
                       d.layers.push_back(Claim({kMin, 0, kMax, 1}));
                       return d;
                   }});
    all.push_back({"claims-32767-of-2e32-tall", [] {
                       psd::Document d = Canvas(1, 1);
                       for (int i = 0; i < 32767; ++i) {
                           d.layers.push_back(Claim({kMin, 0, kMax, 1}));
                       }
                       return d;
                   }});
    all.push_back({"claims-32767-full-page", [] {
                       psd::Document d = Canvas(4000, 200);
                       for (int i = 0; i < 32767; ++i) {
                           d.layers.push_back(Claim({0, 0, 200, 4000}));
                       }
                       return d;
                   }});
    all.push_back({"gradient-of-5000-stops", [] {
                       psd::Document d = Canvas(4, 4);
                       d.layers.push_back(GradientFill(5000, "Lnr "));
                       return d;
                   }});
    // With its composite, so that drawing the gradient can be timed against
    // converting the composite.
    all.push_back({"radial-gradient-fill-12mp", [] {
                       psd::Document d = Canvas(4000, 3000);
                       d.resources.clear();
                       d.layers.push_back(GradientFill(3, "Rdl "));
                       return d;
                   }});
    all.push_back({"linear-gradient-fill-12mp", [] {
                       psd::Document d = Canvas(4000, 3000);
                       d.resources.clear();
                       d.layers.push_back(GradientFill(3, "Lnr "));
                       return d;
                   }});
    // A fill of one colour: what drawing any fill costs, the gradient aside.
    all.push_back(
        {"solid-fill-12mp", [] {
             using namespace descriptor;
             psd::Document d = Canvas(4000, 3000);
             d.resources.clear();
             psd::Layer layer;
             layer.name = QStringLiteral("solid");
             const QByteArray color = Object(
                 "RGBC", 3,
                 Item("Rd  ", Double(10)) + Item("Grn ", Double(80)) + Item("Bl  ", Double(200)));
             layer.info.push_back({"SoCo", U32(16) + Head("null", 1) + Item("Clr ", color)});
             d.layers.push_back(layer);
             return d;
         }});
    all.push_back({"pattern-of-2e31-pixels", [] {
                       psd::Document d = Canvas(4, 4);
                       d.globalInfo.push_back({"Patt", ClaimingPattern(65536, 32768)});
                       psd::Layer layer;
                       layer.name = QStringLiteral("pattern");
                       QByteArray data =
                           descriptor::U32(16) + descriptor::Head("null", 1) +
                           descriptor::Item(
                               "Ptrn",
                               descriptor::Object("Ptrn", 1,
                                                  descriptor::Item("Idnt", descriptor::Text("p"))));
                       layer.info.push_back({"PtFl", data});
                       d.layers.push_back(layer);
                       return d;
                   }});
    all.push_back({"empty-groups-16383", [] {
                       psd::Document d = Canvas(4000, 200);
                       for (int i = 0; i < 16383; ++i) {
                           d.layers.push_back(Divider(3));
                           d.layers.push_back(Divider(1));
                       }
                       return d;
                   }});
    all.push_back({"unmatched-group-ends-101", [] {
                       psd::Document d = Canvas(2, 2);
                       for (int i = 0; i < 101; ++i) {
                           d.layers.push_back(Divider(3));
                       }
                       d.layers.push_back(Grey({0, 0, 2, 2}));
                       return d;
                   }});
    all.push_back({"vector-mask-1024-shapes-12mp", [] {
                       psd::Document d = Canvas(4000, 3000);
                       psd::Layer layer = Grey({0, 0, 3000, 4000});
                       layer.info.push_back({"vmsk", Rectangles(1024, -0.1, -0.1, 1.1, 1.1)});
                       d.layers.push_back(layer);
                       return d;
                   }});
    all.push_back({"feathered-empty-masks-100", [] { return FeatheredEmptyMasks(100); }});
    all.push_back({"feathered-empty-masks-32767", [] { return FeatheredEmptyMasks(32767); }});
    all.push_back({"feathered-dot-masks-1000", [] {
                       psd::Document d = Canvas(1, 1);
                       for (int i = 0; i < 1000; ++i) {
                           psd::Layer layer = Grey({0, 0, 1, 1});
                           layer.mask = psd::LayerMask{};
                           layer.mask->rect = {0, 0, 1, 1};
                           layer.mask->userFeather = 1000.0;
                           layer.channels.push_back(
                               {-2, QByteArray(1, '\x80'), psd::Compression::RLE, std::nullopt});
                           d.layers.push_back(layer);
                       }
                       return d;
                   }});
    all.push_back({"feathered-vector-masks-100",
                   [] { return FeatheredPaths(1, Rectangles(1, 0.2, 0.2, 0.7, 0.9)); }});
    // Each path covers the whole plane a 1000 px feather reads (the
    // document and 3,340 px around it): a blur of the plane's pixels would
    // cost 45 million a layer.
    all.push_back({"feathered-plane-masks-100",
                   [] { return FeatheredPaths(40, Rectangles(1, -100, -100, 100, 100)); }});
    all.push_back({"dots-32767-on-one-row", [] {
                       psd::Document d = Canvas(30000, 1);
                       for (int i = 0; i < 32767; ++i) {
                           d.layers.push_back(Grey({0, i % 30000, 1, i % 30000 + 1}, uint8_t(i)));
                       }
                       return d;
                   }});
    all.push_back({"columns-8000-by-256", [] {
                       psd::Document d = Canvas(8000, 256);
                       for (int i = 0; i < 8000; ++i) {
                           d.layers.push_back(Grey({0, i, 256, i + 1}, uint8_t(i)));
                       }
                       return d;
                   }});
    all.push_back({"name-of-600000-characters", [] {
                       psd::Document d = Canvas(4, 1);
                       psd::Layer layer = Grey({0, 0, 1, 4});
                       QByteArray name = Be32(600000);
                       for (int i = 0; i < 600000; ++i) {
                           name += Be16(0x263a);
                       }
                       layer.info.push_back({"luni", name});
                       layer.info.push_back({"curv", QByteArray(4, '\1')});  // refused, by name
                       d.layers.push_back(layer);
                       return d;
                   }});
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_hostile FOLDER [--small]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool small = argc > 2 && std::strcmp(argv[2], "--small") == 0;
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    for (const Hostile& hostile : Documents()) {
        const QByteArray bytes = psd::Encode(hostile.make());
        if (small && bytes.size() > 64 * 1024) {
            continue;
        }
        const QString path =
            QDir(folder).filePath(QString::fromLatin1(hostile.name) + QStringLiteral(".psd"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%-34s %10lld bytes\n", hostile.name, static_cast<long long>(bytes.size()));
    }
    return 0;
}
