// What a layer's shadow and glow cost: a photo-like 4000x3000 8-bit RGB
// document whose top layer, a rectangle over the middle of the canvas,
// carries a drop shadow and an outer glow of a size given (250 pixels, the
// most Photoshop allows, by default), written as a JPEG from its layers and
// from its stored composite, each run in a process of its own that reports
// its time and peak resident memory. The blur's cost should not grow with
// its size: run it with --size 5 beside the default to compare. The same
// document without the effects is timed too, for the effects' own share.
//
//   effects_cost [--runs N] [--size S] [--spread PERCENT]
//   effects_cost --make FILE S SPREAD   (the document alone)
//   effects_cost --child FILE OUT.jpg composite|layers
#include "BenchFigures.h"
#include "DescriptorBytes.h"
#include "Engine.h"
#include "PsdWriter.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Grain over a slope: what RLE cannot shorten much, as photographs.
QByteArray Photo(int pixels, int width, int seed) {
    QByteArray plane(pixels, '\0');
    uint32_t state = 2463534242u + uint32_t(seed) * 7919u;
    for (int i = 0; i < pixels; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        plane[i] = char(uint8_t((i % width) / 32 + int(state % 96)));
    }
    return plane;
}

QByteArray ShadowAndGlow(double size, double spread) {
    using namespace descriptor;
    auto rgb = [](double v) {
        return Object("RGBC", 3,
                      Item("Rd  ", Double(v)) + Item("Grn ", Double(v)) + Item("Bl  ", Double(v)));
    };
    QByteArray data = U32(0) + U32(16) + Head("null", 3);
    data += Item("masterFXSwitch", Bool(true));
    data += Item("DrSh", Object("DrSh", 8,
                                Item("enab", Bool(true)) + Item("Md  ", Enum("BlnM", "Mltp")) +
                                    Item("Clr ", rgb(0)) + Item("Opct", UnitFloat("#Prc", 75)) +
                                    Item("lagl", UnitFloat("#Ang", 120)) +
                                    Item("Dstn", UnitFloat("#Pxl", 30)) +
                                    Item("Ckmt", UnitFloat("#Prc", spread)) +
                                    Item("blur", UnitFloat("#Pxl", size))));
    data += Item("OrGl", Object("OrGl", 5,
                                Item("enab", Bool(true)) + Item("Md  ", Enum("BlnM", "Scrn")) +
                                    Item("Clr ", rgb(255)) + Item("Opct", UnitFloat("#Prc", 50)) +
                                    Item("blur", UnitFloat("#Pxl", size))));
    while (data.size() % 4 != 0) {
        data.append('\0');
    }
    return data;
}

bool WriteDocument(const QString& path, double size, double spread) {
    psd::Document document;
    document.width = kWidth;
    document.height = kHeight;
    document.compression = psd::Compression::RLE;
    const int pixels = kWidth * kHeight;
    for (int c = 0; c < 3; ++c) {
        document.planes.push_back(Photo(pixels, kWidth, 100 + c));
    }
    psd::Layer back;
    back.name = QStringLiteral("photo");
    back.rect = {0, 0, kHeight, kWidth};
    for (const int16_t id : {int16_t(0), int16_t(1), int16_t(2)}) {
        back.channels.push_back(
            {id, Photo(pixels, kWidth, id), psd::Compression::RLE, std::nullopt});
    }
    document.layers.push_back(back);
    psd::Layer shape;
    shape.name = QStringLiteral("shape");
    shape.rect = {kHeight / 4, kWidth / 4, kHeight * 3 / 4, kWidth * 3 / 4};
    const int inside = (kHeight / 2) * (kWidth / 2);
    for (const int16_t id : {int16_t(-1), int16_t(0), int16_t(1), int16_t(2)}) {
        shape.channels.push_back(
            {id, id < 0 ? QByteArray(inside, '\xff') : Photo(inside, kWidth / 2, 7 + id),
             psd::Compression::RLE, std::nullopt});
    }
    if (size >= 0) {
        shape.info.push_back({"lfx2", ShadowAndGlow(size, spread)});
    }
    document.layers.push_back(shape);
    return psd::WriteFile(document, path);
}

int Child(const std::string& file, const std::string& out, const std::string& how) {
    const double start = bench::NowMs();
    try {
        const auto document = engine::OpenDocument(file);
        engine::JpegOptions options;
        options.render = how == "composite" ? engine::Render::Composite : engine::Render::Layers;
        engine::WriteJpeg(*document, out, options);
    } catch (const engine::FormatError& error) {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return 1;
    }
    std::printf("%.1f %ld\n", bench::NowMs() - start, bench::PeakKb());
    return 0;
}

// One run of a child: its time and peak, or a time of -1 when it failed.
std::pair<double, long> RunChild(const QStringList& arguments) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("--child")} + arguments);
    child.waitForFinished(-1);
    double ms = -1;
    long kb = -1;
    if (std::sscanf(child.readAllStandardOutput().constData(), "%lf %ld", &ms, &kb) != 2) {
        ms = -1;
    }
    return {ms, kb};
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 5 && std::string(argv[1]) == "--child") {
        return Child(argv[2], argv[3], argv[4]);
    }
    if (argc == 5 && std::string(argv[1]) == "--make") {
        return WriteDocument(QString::fromLocal8Bit(argv[2]), std::atof(argv[3]),
                             std::atof(argv[4]))
                   ? 0
                   : 1;
    }
    QCoreApplication application(argc, argv);
    int runs = 3;
    double size = 250;
    double spread = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--size" && i + 1 < argc) {
            size = std::atof(argv[++i]);
        } else if (a == "--spread" && i + 1 < argc) {
            spread = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: effects_cost [--runs N] [--size S] [--spread PERCENT]\n");
            return 2;
        }
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("effects.psd"));
    const QString plain = dir.filePath(QStringLiteral("plain.psd"));  // the same without effects
    // Made by a child, so that the planes written count in no run's peak.
    if (QProcess::execute(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--make"), file, QString::number(size),
                           QString::number(spread)}) != 0 ||
        QProcess::execute(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--make"), plain, QStringLiteral("-1"), QStringLiteral("0")}) != 0) {
        std::fprintf(stderr, "the documents cannot be written\n");
        return 1;
    }
    const QString out = dir.filePath(QStringLiteral("out.jpg"));
    std::vector<double> composite, layers, without;
    std::vector<double> compositePeak, layersPeak;
    for (int run = 0; run < runs; ++run) {
        const auto c = RunChild({file, out, QStringLiteral("composite")});
        const auto l = RunChild({file, out, QStringLiteral("layers")});
        const auto p = RunChild({plain, out, QStringLiteral("layers")});
        if (c.first <= 0 || l.first <= 0 || p.first <= 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        composite.push_back(c.first);
        layers.push_back(l.first);
        without.push_back(p.first);
        compositePeak.push_back(double(c.second));
        layersPeak.push_back(double(l.second));
    }
    std::printf(
        "%d x %d RGB, a shadow and a glow of %.0f px (spread %.0f %%) on the top layer; "
        "medians of %d runs\n",
        kWidth, kHeight, size, spread, runs);
    std::printf("stored composite to JPEG: %.0f ms, peak %.1f MB\n", bench::Median(composite),
                bench::Median(compositePeak) / 1024);
    std::printf("layers without the effects: %.0f ms\n", bench::Median(without));
    std::printf(
        "layers with the effects:    %.0f ms, peak %.1f MB: the effects cost %.0f ms, "
        "%.2f x the composite's own time (goal <= 1, peak < 64 MB)\n",
        bench::Median(layers), bench::Median(layersPeak) / 1024,
        bench::Median(layers) - bench::Median(without),
        (bench::Median(layers) - bench::Median(without)) / bench::Median(composite));
    return 0;
}
