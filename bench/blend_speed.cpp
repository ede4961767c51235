// Times the blend kernels one at a time (BlendRow then CompositeRow over a
// 4000-pixel RGB row, copy of the backdrop included, in megapixels a second) and the compositor on
// a 4000x3000 RGB document of 24 layers (normal and multiply layers, a pass-through group at 50 %,
// a clipping run) fed by sources that only fill rows, so that the figure is the compositing's own.
// Each figure is the median of --runs runs.
//
//   blend_speed [--runs N]
#include "BenchFigures.h"
#include "BlendModes.h"
#include "Compositor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kNames[] = {
    "pass through",  "normal",       "dissolve",   "darken",     "multiply",    "color burn",
    "linear burn",   "darker color", "lighten",    "screen",     "color dodge", "linear dodge",
    "lighter color", "overlay",      "soft light", "hard light", "vivid light", "linear light",
    "pin light",     "hard mix",     "difference", "exclusion",  "subtract",    "divide",
    "hue",           "saturation",   "color",      "luminosity",
};

class FillingSource : public engine::LayerSource {
public:
    FillingSource(float value, float coverage, uint32_t width)
        : value_(value), coverage_(coverage), width_(width) {}
    void row(uint32_t, float* color, float* coverage) override {
        std::fill(color, color + size_t(width_) * 3, value_);
        std::fill(coverage, coverage + width_, coverage_);
    }

private:
    float value_, coverage_;
    uint32_t width_;
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }

    const size_t width = 4000;
    const int rows = 200;
    std::vector<float> backdrop(width * 3), source(width * 3), blended(width * 3);
    std::vector<float> backdropAlpha(width), sourceAlpha(width);
    for (size_t i = 0; i < width * 3; ++i) {
        backdrop[i] = float((i * 37) % 256) / 255.f;
        source[i] = float((i * 91 + 13) % 256) / 255.f;
    }
    // Each row starts from the same backdrop: compositing in place over and
    // over would drive multiply's values into denormals and time those.
    const std::vector<float> pristine = backdrop;
    engine::BlendSpace space;
    std::printf("kernel (BlendRow + CompositeRow, RGB), Mpixel/s, median of %d\n", runs);
    for (int m = 1; m <= int(engine::BlendMode::Luminosity); ++m) {
        std::vector<double> figures;
        for (int r = 0; r < runs; ++r) {
            const auto start = Clock::now();
            for (int y = 0; y < rows; ++y) {
                std::copy(pristine.begin(), pristine.end(), backdrop.begin());
                std::fill(backdropAlpha.begin(), backdropAlpha.end(), 1.f);
                std::fill(sourceAlpha.begin(), sourceAlpha.end(), 0.75f);
                engine::BlendRow(engine::BlendMode(m), space, backdrop.data(), source.data(),
                                 blended.data(), width, 1.f);
                engine::CompositeRow(3, backdrop.data(), backdropAlpha.data(), source.data(),
                                     sourceAlpha.data(), blended.data(), width);
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            figures.push_back(double(width) * rows / seconds / 1e6);
        }
        std::printf("  %-14s %8.1f\n", kNames[m], bench::Median(figures));
    }

    // 24 records: 16 layers at the bottom, a pass-through group of 3 at 50 %,
    // a base with 2 clipped layers.
    engine::LayerList list;
    auto add = [&](engine::Layer::Kind kind, engine::BlendMode mode, bool clipped,
                   uint8_t opacity) {
        engine::Layer layer;
        layer.kind = kind;
        layer.blend = mode;
        layer.clipped = clipped;
        layer.opacity = opacity;
        layer.rect = {0, 0, 3000, int32_t(width)};
        list.layers.push_back(layer);
    };
    using K = engine::Layer::Kind;
    for (int i = 0; i < 16; ++i)
        add(K::Pixels, i % 2 ? engine::BlendMode::Multiply : engine::BlendMode::Normal, false, 200);
    add(K::GroupEnd, engine::BlendMode::Normal, false, 255);
    for (int i = 0; i < 3; ++i)
        add(K::Pixels, engine::BlendMode::Screen, false, 255);
    add(K::GroupStart, engine::BlendMode::PassThrough, false, 128);
    add(K::Pixels, engine::BlendMode::Normal, false, 255);
    add(K::Pixels, engine::BlendMode::Overlay, true, 255);
    add(K::Pixels, engine::BlendMode::Color, true, 255);
    std::vector<double> figures;
    std::vector<float> out(width * 3);
    for (int r = 0; r < runs; ++r) {
        engine::Compositor compositor(list, 3, false, uint32_t(width), [&](size_t index) {
            return std::make_unique<FillingSource>(float(index % 7) / 7.f, 0.8f, uint32_t(width));
        });
        const auto start = Clock::now();
        for (uint32_t y = 0; y < 3000; ++y)
            compositor.row(y, out.data());
        figures.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("compositor, 4000x3000 RGB, 24 records: %.2f s (%.1f Mpixel-layers/s)\n",
                bench::Median(figures), 4000.0 * 3000 * 22 / bench::Median(figures) / 1e6);
}
