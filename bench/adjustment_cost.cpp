// What an adjustment layer costs next to converting a document's stored
// composite: the composite of a document (a 12-megapixel one made by
// `render_cost --make FILE 4000 3000`) written as a JPEG, then each rendered
// adjustment kind applied to as many 8-bit RGB pixels, a row at a time as
// the compositor hands them over, on one thread. Medians of three runs.
//
//   adjustment_cost FILE
#include "AdjustmentKinds.h"
#include "BenchFigures.h"
#include "Engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Seconds since `startMs` (bench::NowMs).
double Seconds(double startMs) {
    return (bench::NowMs() - startMs) / 1000.0;
}

std::vector<uint8_t> Be16(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (const int v : values) {
        bytes.push_back(uint8_t((v >> 8) & 0xff));
        bytes.push_back(uint8_t(v & 0xff));
    }
    return bytes;
}

uint32_t Key(const char* key) {
    return uint32_t(uint8_t(key[0])) << 24 | uint32_t(uint8_t(key[1])) << 16 |
           uint32_t(uint8_t(key[2])) << 8 | uint8_t(key[3]);
}

struct Case {
    const char* name;
    const char* key;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> HueSaturation(bool colorize) {
    std::vector<uint8_t> data = Be16({2});
    data.push_back(colorize ? 1 : 0);
    data.push_back(0);
    for (const int v : {30, 50, 0, 20, 30, 10}) {
        const auto b = Be16({v});
        data.insert(data.end(), b.begin(), b.end());
    }
    for (int r = 0; r < 6; ++r) {
        const auto b = Be16({15 + 60 * r, 45 + 60 * r, 75 + 60 * r, 105 + 60 * r, 0, 0, 0});
        data.insert(data.end(), b.begin(), b.end());
    }
    return data;
}

std::vector<Case> Cases() {
    std::vector<uint8_t> levels = Be16({2});
    for (int r = 0; r < 29; ++r) {
        const auto b = Be16({20, 230, 0, 255, 130});
        levels.insert(levels.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> curves = {0, 0, 1, 0, 0, 0, 1};
    const auto points = Be16({3, 0, 0, 190, 128, 255, 255});
    curves.insert(curves.end(), points.begin(), points.end());
    std::vector<uint8_t> mixer =
        Be16({1, 0, 60, 40, 0, 0, 0, 0, 100, 0, 0, 5, 10, 0, 90, 0, 0, 0, 0, 0, 0, 0});
    std::vector<uint8_t> filter = Be16({2, 0, 65535, 32768, 0, 0, 0, 25});
    filter.push_back(1);
    filter.insert(filter.end(), 3, 0);
    return {
        {"invert", "nvrt", {}},
        {"levels", "levl", levels},
        {"curves", "curv", curves},
        {"posterize", "post", Be16({4, 0})},
        {"threshold", "thrs", Be16({128, 0})},
        {"exposure", "expA", {0, 1, 0xbf, 0x80, 0, 0, 0, 0, 0, 0, 0x3f, 0x80, 0, 0, 0, 0}},
        {"brightness/contrast (legacy)", "brit", Be16({20, 30, 127, 0})},
        {"hue/saturation", "hue2", HueSaturation(false)},
        {"hue/saturation, colorize", "hue2", HueSaturation(true)},
        {"channel mixer", "mixr", mixer},
        {"photo filter", "phfl", filter},
    };
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: adjustment_cost FILE\n");
        return 2;
    }
    const auto document = engine::OpenDocument(argv[1]);
    const size_t width = document->width, height = document->height;
    std::vector<double> runs;
    for (int run = 0; run < 3; ++run) {
        engine::JpegOptions options;
        options.render = engine::Render::Composite;
        const double start = bench::NowMs();
        engine::WriteJpeg(*document, "/tmp/adjustment_cost.jpg", options);
        runs.push_back(Seconds(start));
    }
    std::remove("/tmp/adjustment_cost.jpg");
    const double composite = bench::Median(runs);
    std::printf("%zu x %zu: the stored composite converted in %.3f s\n", width, height, composite);

    engine::PsdDocument rgb;
    rgb.mode = engine::ColorMode::RGB;
    rgb.depth = 8;
    rgb.channels = 3;
    // A row of varied colours, the same for every row of the picture.
    std::vector<float> source(width * 3);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = float((i * 2654435761u) % 256) / 255.f;
    }
    std::vector<float> row(source.size());
    std::printf("%-30s %10s %10s\n", "adjustment", "seconds", "of it");
    // The copy of each row the timings below include (the compositor copies
    // the rows below an adjustment too).
    std::vector<double> copies;
    for (int run = 0; run < 3; ++run) {
        const double start = bench::NowMs();
        for (size_t y = 0; y < height; ++y) {
            std::memcpy(row.data(), source.data(), row.size() * sizeof(float));
            if (row[y % row.size()] < 0.f) {
                std::printf("?");  // keeps the copy from being left out
            }
        }
        copies.push_back(Seconds(start));
    }
    std::printf("%-30s %10.3f %9.0f%%\n", "(the row copies alone)", bench::Median(copies),
                100.0 * bench::Median(copies) / composite);
    for (const Case& c : Cases()) {
        engine::AdjustmentBlock block;
        block.key = Key(c.key);
        block.data = c.data;
        std::vector<double> times;
        for (int run = 0; run < 3; ++run) {
            const double start = bench::NowMs();
            const auto adjustment = engine::MakeAdjustment(block, rgb);
            if (!adjustment) {
                std::printf("%-30s not rendered\n", c.name);
                break;
            }
            for (size_t y = 0; y < height; ++y) {
                std::memcpy(row.data(), source.data(), row.size() * sizeof(float));
                adjustment->apply(row.data(), width);
            }
            times.push_back(Seconds(start));
        }
        if (!times.empty()) {
            const double t = bench::Median(times);
            std::printf("%-30s %10.3f %9.0f%%\n", c.name, t, 100.0 * t / composite);
        }
    }
    return 0;
}
