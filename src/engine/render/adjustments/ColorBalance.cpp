// Colour balance ("blnc"): shadows, midtones and highlights, three signed
// settings each (cyan-red, magenta-green, yellow-blue, -100..100), then a
// preserve luminosity flag.
//
// What real files show, with luminosity preserved: only how a range's
// three settings differ counts (their middle value is taken off each: all
// at +100 changes nothing; highlights of 0, -50, -50 act as +50, 0, 0).
// Then the midtones raise each channel to 2^(-m/100) (the corpus's midtones
// document at 61.8 dB) and raised highlights stretch a channel as a white
// point of 255 - h would (its highlights document). Shadows, lowered
// highlights, two ranges at once, and any setting without luminosity
// preserved are not shown by any real file, or match no rule tried
// (additive shifts weighted by tonal range, as other editors draw colour
// balance, reach only 8 to 25 dB): those layers stay refused.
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
    const bool any =
        std::any_of(settings.begin(), settings.end(), [](float v) { return v != 0.f; });
    if (!any) {
        return std::make_unique<PerSample>(document.colorChannels(), document.depth,
                                           [](size_t, float v) { return v; });
    }
    if (!preserve || document.mode != ColorMode::RGB) {
        return nullptr;
    }
    bool moved[3] = {false, false, false};  // shadows, midtones, highlights
    for (size_t range = 0; range < 3; ++range) {
        float* three = settings.data() + 3 * range;
        const float middle = std::max(std::min(three[0], three[1]),
                                      std::min(std::max(three[0], three[1]), three[2]));
        for (size_t c = 0; c < 3; ++c) {
            three[c] -= middle;
            moved[range] = moved[range] || three[c] != 0.f;
        }
    }
    const bool lowered =
        std::any_of(settings.begin() + 6, settings.end(), [](float v) { return v < 0.f; });
    if (moved[0] || (moved[1] && moved[2]) || lowered) {
        return nullptr;
    }
    std::array<float, 3> exponents{}, gains{};
    for (size_t c = 0; c < 3; ++c) {
        exponents[c] = std::exp2(-settings[3 + c] / 100.f);
        gains[c] = 255.f / (255.f - settings[6 + c]);
    }
    return std::make_unique<PerSample>(3, document.depth, [exponents, gains](size_t c, float v) {
        return std::min(std::pow(v, exponents[c]) * gains[c], 1.f);
    });
}

}  // namespace engine::adjust
