// The kinds that mix a pixel's channels with weights.
//
// Channel mixer ("mixr"): a version, a monochrome flag, then a record of
// five signed percentages an output channel (red, green and blue in, a
// fourth Photoshop leaves at 0 in RGB documents, and a constant): each
// output is the weighted sum of the inputs plus the constant. Monochrome
// makes every channel the first record's output.
//
// Black & white ("blwh", a descriptor): the weights of red, yellow, green,
// cyan, blue and magenta (percent). A pixel's gray is its smallest channel,
// plus the span between its largest and middle channels weighted by the
// primary the largest is, plus the span between its middle and smallest
// weighted by the secondary the two largest make. With the default weights
// a pure red is 40 % and white stays white. A tint is not rendered yet.
#include "AdjustmentKinds.h"

#include "Descriptor.h"

#include <algorithm>
#include <array>

namespace engine::adjust {

std::unique_ptr<Adjustment> MakeChannelMixer(const AdjustmentBlock& block,
                                             const PsdDocument& document) {
    if (document.mode != ColorMode::RGB) {
        return nullptr;
    }
    const std::vector<uint8_t>& data = block.data;
    if (data.size() < 4 + 3 * 10) {
        Fail("channel mixer");
    }
    const bool monochrome = GetSigned16(data, 2) != 0;
    LinearMix::Rows weights{};  // red, green, blue in; constant
    for (size_t out = 0; out < 3; ++out) {
        const size_t at = 4 + 10 * (monochrome ? 0 : out);
        for (size_t in = 0; in < 3; ++in) {
            weights[out][in] =
                std::clamp(float(GetSigned16(data, at + 2 * in)), -200.f, 200.f) / 100.f;
        }
        weights[out][3] = std::clamp(float(GetSigned16(data, at + 8)), -200.f, 200.f) / 100.f;
    }
    return std::make_unique<LinearMix>(weights);
}

std::unique_ptr<Adjustment> MakeBlackAndWhite(const AdjustmentBlock& block,
                                              const PsdDocument& document) {
    if (document.mode != ColorMode::RGB) {
        return nullptr;
    }
    const Descriptor settings = ReadVersionedDescriptor(block.data.data(), block.data.size(), 1,
                                                        "the black & white settings");
    if (settings.boolean("useTint").value_or(false)) {
        return nullptr;
    }
    auto weight = [&](const char* key, float fallback) {
        const auto number = settings.number(key);
        return std::clamp(number ? float(number->value) : fallback, -200.f, 300.f) / 100.f;
    };
    // Primaries by channel (red, green, blue), secondaries by the channel
    // that is not among the two largest (cyan, magenta, yellow).
    const std::array<float, 3> primary = {weight("Rd  ", 40), weight("Grn ", 40),
                                          weight("Bl  ", 20)};
    const std::array<float, 3> secondary = {weight("Cyn ", 60), weight("Mgnt", 80),
                                            weight("Yllw", 60)};
    return std::make_unique<PerPixel>(
        [primary, secondary](float* rgb) {
            size_t order[3] = {0, 1, 2};
            std::sort(order, order + 3, [rgb](size_t a, size_t b) { return rgb[a] > rgb[b]; });
            const float high = rgb[order[0]], middle = rgb[order[1]], low = rgb[order[2]];
            const float gray = std::clamp(
                low + (high - middle) * primary[order[0]] + (middle - low) * secondary[order[2]],
                0.f, 1.f);
            std::fill(rgb, rgb + 3, gray);
        },
        document.depth, true);
}

}  // namespace engine::adjust
