// Photo filter ("phfl"): a version (2), the filter colour as a colour space
// id and four 16-bit components (RGB 0..65535, or Lab: L 0..10000, a and b
// signed hundredths), the density (percent, 32 bits) and a preserve
// luminosity flag. Version 3 keeps the colour as XYZ and is not rendered.
//
// The filter works as a coloured glass does: each channel multiplied by the
// filter's, mixed with the pixel as it was by the density; preserving
// luminosity then moves the result back to the pixel's luminosity (weights
// 0.3, 0.59, 0.11, as the luminosity blend mode does). The corpus holds no
// document in which the result can be compared with Photoshop's.
#include "AdjustmentKinds.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace engine::adjust {

namespace {

// CIE Lab (D50) as sRGB, 0..1, clamped into the gamut.
std::array<float, 3> LabToRgb(double l, double a, double b) {
    const double fy = (l + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    auto inverse = [](double f) {
        return f > 6.0 / 29.0 ? f * f * f : 3.0 * 36.0 / 841.0 * (f - 4.0 / 29.0);
    };
    const double x = 0.9642 * inverse(fx), y = inverse(fy), z = 0.8249 * inverse(fz);
    // D50 XYZ to linear sRGB, Bradford-adapted to D65.
    const double linear[3] = {3.1338561 * x - 1.6168667 * y - 0.4906146 * z,
                              -0.9787684 * x + 1.9161415 * y + 0.0334540 * z,
                              0.0719453 * x - 0.2289914 * y + 1.4052427 * z};
    std::array<float, 3> rgb{};
    for (size_t i = 0; i < 3; ++i) {
        const double v = std::clamp(linear[i], 0.0, 1.0);
        rgb[i] = float(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055);
    }
    return rgb;
}

}  // namespace

std::unique_ptr<Adjustment> MakePhotoFilter(const AdjustmentBlock& block,
                                            const PsdDocument& document) {
    if (document.mode != ColorMode::RGB) {
        return nullptr;
    }
    const std::vector<uint8_t>& data = block.data;
    if (data.size() < 2) {
        Fail("photo filter");
    }
    if (Get16(data, 0) != 2) {
        return nullptr;
    }
    if (data.size() < 17) {
        Fail("photo filter");
    }
    std::array<float, 3> filter{};
    switch (Get16(data, 2)) {
        case 0:
            for (size_t i = 0; i < 3; ++i) {
                filter[i] = float(Get16(data, 4 + 2 * i)) / 65535.f;
            }
            break;
        case 7:
            filter = LabToRgb(Get16(data, 4) / 100.0, GetSigned16(data, 6) / 100.0,
                              GetSigned16(data, 8) / 100.0);
            break;
        default:
            return nullptr;
    }
    const uint32_t density = uint32_t(Get16(data, 12)) << 16 | Get16(data, 14);
    const float amount = std::min(float(density), 100.f) / 100.f;
    const bool preserve = data[16] != 0;
    // Each channel scaled by 1 + (filter - 1) * density; keeping the
    // luminosity adds the luminosity lost back to every channel. Both are
    // linear in the pixel, so the whole filter is one linear map.
    LinearMix::Rows rows{};
    const float weights[3] = {0.3f, 0.59f, 0.11f};
    for (size_t out = 0; out < 3; ++out) {
        rows[out][out] = 1.f + (filter[out] - 1.f) * amount;
        for (size_t in = 0; in < 3 && preserve; ++in) {
            rows[out][in] += weights[in] * (1.f - filter[in]) * amount;
        }
    }
    return std::make_unique<LinearMix>(rows);
}

}  // namespace engine::adjust
