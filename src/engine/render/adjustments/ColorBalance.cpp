// Colour balance ("blnc"): shadows, midtones and highlights, three signed
// settings each (cyan-red, magenta-green, yellow-blue, -100..100), then a
// preserve luminosity flag.
//
// What real files show: with luminosity preserved and only the midtones
// moved, each channel goes through a gamma, v^(2^(-m/100)) (the corpus's
// midtones document at 53 dB). Shadows and highlights, and any setting
// without luminosity preserved, act otherwise (highlights moved towards
// magenta and yellow raise red by a quarter and leave green and blue as
// they were; additive shifts weighted by tonal range, as other editors draw
// colour balance, reach only 8 to 25 dB on the four documents): those
// layers stay refused.
#include "AdjustmentKinds.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace engine::adjust {

std::unique_ptr<Adjustment> MakeColorBalance(const AdjustmentBlock& block,
                                             const PsdDocument& document) {
    const std::vector<uint8_t>& data = block.data;
    if (data.size() < 19) {
        Fail("color balance");
    }
    std::array<float, 9> settings{};  // shadows, midtones, highlights; three each
    for (size_t i = 0; i < settings.size(); ++i) {
        settings[i] = std::clamp(float(GetSigned16(data, 2 * i)), -100.f, 100.f);
    }
    const bool preserve = data[18] != 0;
    const bool toned =
        std::any_of(settings.begin(), settings.begin() + 3, [](float v) { return v != 0.f; }) ||
        std::any_of(settings.begin() + 6, settings.end(), [](float v) { return v != 0.f; });
    const bool midtones =
        std::any_of(settings.begin() + 3, settings.begin() + 6, [](float v) { return v != 0.f; });
    if (toned || (midtones && !preserve) || (midtones && document.mode != ColorMode::RGB)) {
        return nullptr;
    }
    std::array<float, 3> exponents{};
    for (size_t c = 0; c < 3; ++c) {
        exponents[c] = std::exp2(-settings[3 + c] / 100.f);
    }
    const int channels = document.colorChannels();
    return std::make_unique<PerSample>(channels, document.depth,
                                       [exponents, channels](size_t c, float v) {
                                           return channels == 3 ? std::pow(v, exponents[c]) : v;
                                       });
}

}  // namespace engine::adjust
