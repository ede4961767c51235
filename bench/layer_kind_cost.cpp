// What one adjustment or fill layer adds to rendering a document from its
// layers, next to converting the document's stored composite: a photo-like
// RGB document of one full-canvas pixel layer, written as a JPEG from its
// composite, from its layer alone, and with one more layer of each kind
// above it. The kinds' blocks are real ones, each the first found in an
// 8-bit RGB document of the corpus (so a kind the corpus lacks is not
// measured); a kind not rendered yet prints its refusal. Runs take the three
// in turn and each figure is the median of the runs' own differences.
//
//   layer_kind_cost [--runs N] [--width W] [--height H] [--only KEY] [FOLDER]
#include "BenchFigures.h"
#include "BenchPictures.h"
#include "Engine.h"
#include "LayerRecords.h"
#include "PsdWriter.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The kinds measured, by block key: adjustments, then fills.
const char* const kKinds[] = {"levl", "curv", "brit", "CgEd", "hue2", "blnc", "blwh",
                              "mixr", "phfl", "nvrt", "post", "thrs", "selc", "grdm",
                              "vibA", "expA", "clrL", "SoCo", "GdFl"};

uint32_t KeyOf(const char* key) {
    return uint32_t(uint8_t(key[0])) << 24 | uint32_t(uint8_t(key[1])) << 16 |
           uint32_t(uint8_t(key[2])) << 8 | uint8_t(key[3]);
}

// The first block of each kind in the folder's 8-bit RGB documents.
std::map<std::string, QByteArray> BlocksOf(const QString& folder) {
    std::map<std::string, QByteArray> found;
    QDirIterator files(folder, {QStringLiteral("*.psd"), QStringLiteral("*.psb")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const std::string path = files.next().toStdString();
        try {
            const engine::PsdDocument document = engine::ReadPsdDocument(path);
            if (document.mode != engine::ColorMode::RGB || document.depth != 8) {
                continue;
            }
            engine::ReadLayers(document, [&](uint32_t key, const std::vector<uint8_t>& data) {
                for (const char* kind : kKinds) {
                    if (key == KeyOf(kind) && found.count(kind) == 0) {
                        found[kind] = QByteArray(reinterpret_cast<const char*>(data.data()),
                                                 qsizetype(data.size()));
                    }
                }
            });
        } catch (const engine::FormatError&) {
            // Documents the engine refuses hold no block to measure.
        }
    }
    return found;
}

// Milliseconds to write the document as a JPEG, or -1 with the refusal.
double Convert(const std::string& file, const std::string& out, engine::Render render,
               std::string* refusal) {
    const double start = bench::NowMs();
    try {
        const auto document = engine::OpenDocument(file);
        engine::JpegOptions options;
        options.render = render;
        engine::WriteJpeg(*document, out, options);
    } catch (const engine::FormatError& error) {
        *refusal = error.message;
        return -1;
    }
    return bench::NowMs() - start;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    int runs = 3;
    int width = 4000;
    int height = 3000;
    QString folder = QStringLiteral("../shared/corpus");
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--width" && i + 1 < argc) {
            width = std::atoi(argv[++i]);
        } else if (a == "--height" && i + 1 < argc) {
            height = std::atoi(argv[++i]);
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (!a.empty() && a[0] != '-') {
            folder = QString::fromLocal8Bit(argv[i]);
        } else {
            std::fprintf(stderr,
                         "usage: layer_kind_cost [--runs N] [--width W] [--height H] [--only KEY] "
                         "[FOLDER]\n");
            return 2;
        }
    }
    std::map<std::string, QByteArray> blocks = BlocksOf(folder);
    if (!only.empty()) {
        for (auto it = blocks.begin(); it != blocks.end();) {
            it = it->first == only ? std::next(it) : blocks.erase(it);
        }
    }
    if (blocks.empty()) {
        std::fprintf(stderr, "no adjustment or fill block found under %s\n", qPrintable(folder));
        return 1;
    }
    QTemporaryDir dir;
    psd::Document base;
    base.width = width;
    base.height = height;
    base.compression = psd::Compression::RLE;
    for (int c = 0; c < 3; ++c) {
        base.planes.push_back(bench::Photo(width, height, 100 + c));
    }
    psd::Layer photo;
    photo.name = QStringLiteral("photo");
    photo.rect = {0, 0, height, width};
    for (const int16_t id : {int16_t(-1), int16_t(0), int16_t(1), int16_t(2)}) {
        photo.channels.push_back({id,
                                  id < 0 ? QByteArray(qsizetype(width) * height, char(255))
                                         : bench::Photo(width, height, id + 1),
                                  psd::Compression::RLE, std::nullopt});
    }
    base.layers.push_back(photo);
    const std::string baseFile = dir.filePath(QStringLiteral("base.psd")).toStdString();
    if (!psd::WriteFile(base, QString::fromStdString(baseFile))) {
        std::fprintf(stderr, "the document cannot be written\n");
        return 1;
    }
    std::map<std::string, std::string> files;
    for (const auto& [key, data] : blocks) {
        psd::Document document = base;
        psd::Layer layer;
        layer.name = QString::fromStdString(key);
        layer.info.push_back({QByteArray(key.c_str(), 4), data});
        document.layers.push_back(layer);
        files[key] = dir.filePath(QString::fromStdString(key) + ".psd").toStdString();
        psd::WriteFile(document, QString::fromStdString(files[key]));
    }
    const std::string out = dir.filePath(QStringLiteral("out.jpg")).toStdString();
    std::map<std::string, std::vector<double>> added;
    std::map<std::string, std::string> refused;
    std::vector<double> composites, layers;
    for (int run = 0; run < runs; ++run) {
        std::string refusal;
        const double composite = Convert(baseFile, out, engine::Render::Composite, &refusal);
        const double alone = Convert(baseFile, out, engine::Render::Layers, &refusal);
        if (composite <= 0 || alone <= 0) {
            std::fprintf(stderr, "the base document failed: %s\n", refusal.c_str());
            return 1;
        }
        composites.push_back(composite);
        layers.push_back(alone);
        for (const auto& [key, file] : files) {
            const double with = Convert(file, out, engine::Render::Layers, &refused[key]);
            if (with > 0) {
                added[key].push_back((with - alone) / composite);
            }
        }
    }
    std::printf("%d x %d RGB, one photo layer; medians of %d runs\n", width, height, runs);
    std::printf("stored composite to JPEG: %.0f ms; its layer rendered: %.0f ms\n",
                bench::Median(composites), bench::Median(layers));
    std::printf("what one more layer adds, in %% of the composite's conversion:\n");
    for (const auto& [key, file] : files) {
        if (added.count(key) != 0) {
            std::printf("  %s  %+6.1f %%\n", key.c_str(), 100 * bench::Median(added[key]));
        } else {
            std::printf("  %s  refused: %s\n", key.c_str(), refused[key].c_str());
        }
    }
    return 0;
}
