// The adjustment kinds that are rendered, and the names of all of them.
// Blocks as Adobe's public description of the format lays them out; 8-bit
// documents go through a table of the 256 values a sample can have, so an
// adjustment costs a look-up a sample.
#include "Adjustments.h"

#include "AdjustmentKinds.h"
#include "GradientMap.h"

#include "LayerSection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace engine {

namespace adjust {

uint16_t Get16(const std::vector<uint8_t>& data, size_t at) {
    return records::Get16(&data[at]);
}

int16_t GetSigned16(const std::vector<uint8_t>& data, size_t at) {
    return int16_t(records::Get16(&data[at]));
}

void Fail(const char* kind) {
    throw FormatError{std::string("The ") + kind + " adjustment's data is cut short."};
}

PerSample::PerSample(int channels, int depth, Function function)
    : channels_(size_t(channels)), function_(std::move(function)) {
    if (depth == 8) {
        tables_.resize(channels_ * 256);
        for (size_t c = 0; c < channels_; ++c) {
            for (size_t v = 0; v < 256; ++v) {
                tables_[c * 256 + v] = function_(c, float(v) / 255.f);
            }
        }
    }
}

// Samples are held to 0..1 as max(0, min(v, 1)), which takes a NaN to 0
// before it could index a table.
void PerSample::apply(float* samples, size_t pixels) const {
    if (tables_.empty()) {
        for (size_t i = 0; i < pixels * channels_; ++i) {
            samples[i] = function_(i % channels_, std::max(0.f, std::min(samples[i], 1.f)));
        }
        return;
    }
    for (size_t c = 0; c < channels_; ++c) {
        const float* table = tables_.data() + c * 256;
        for (size_t p = 0; p < pixels; ++p) {
            float& v = samples[p * channels_ + c];
            v = table[int(std::max(0.f, std::min(v, 1.f)) * 255.f + 0.5f)];
        }
    }
}

PerPixel::PerPixel(Function function, int depth, bool table) : function_(std::move(function)) {
    if (!table || depth != 8) {
        return;
    }
    grid_.resize(kGrid * kGrid * kGrid * 3);
    float* at = grid_.data();
    for (size_t r = 0; r < kGrid; ++r) {
        for (size_t g = 0; g < kGrid; ++g) {
            for (size_t b = 0; b < kGrid; ++b, at += 3) {
                at[0] = float(r) / float(kGrid - 1);
                at[1] = float(g) / float(kGrid - 1);
                at[2] = float(b) / float(kGrid - 1);
                function_(at);
            }
        }
    }
}

void PerPixel::apply(float* samples, size_t pixels) const {
    if (grid_.empty()) {
        for (size_t p = 0; p < pixels; ++p) {
            float* rgb = samples + p * 3;
            for (size_t c = 0; c < 3; ++c) {
                rgb[c] = std::max(0.f, std::min(rgb[c], 1.f));
            }
            function_(rgb);
        }
        return;
    }
    constexpr float top = float(kGrid - 1);
    const size_t step[3] = {kGrid * kGrid * 3, kGrid * 3, 3};
    for (size_t p = 0; p < pixels; ++p) {
        float* rgb = samples + p * 3;
        size_t cell[3];
        float f[3];
        for (size_t c = 0; c < 3; ++c) {
            const float x = std::max(0.f, std::min(rgb[c], 1.f)) * top;
            cell[c] = std::min(size_t(x), kGrid - 2);
            f[c] = x - float(cell[c]);
        }
        // The tetrahedron of the cube that holds the point: walk from the
        // cell's corner along the channels in the order of their fractions.
        size_t order[3] = {0, 1, 2};
        if (f[order[0]] < f[order[1]])
            std::swap(order[0], order[1]);
        if (f[order[1]] < f[order[2]])
            std::swap(order[1], order[2]);
        if (f[order[0]] < f[order[1]])
            std::swap(order[0], order[1]);
        const float* v0 = grid_.data() + cell[0] * step[0] + cell[1] * step[1] + cell[2] * step[2];
        const float* v1 = v0 + step[order[0]];
        const float* v2 = v1 + step[order[1]];
        const float* v3 = v2 + step[order[2]];
        const float w0 = 1.f - f[order[0]], w1 = f[order[0]] - f[order[1]],
                    w2 = f[order[1]] - f[order[2]], w3 = f[order[2]];
        for (size_t c = 0; c < 3; ++c) {
            rgb[c] = w0 * v0[c] + w1 * v1[c] + w2 * v2[c] + w3 * v3[c];
        }
    }
}

void LinearMix::apply(float* samples, size_t pixels) const {
    for (size_t p = 0; p < pixels; ++p) {
        float* rgb = samples + p * 3;
        const float r = rgb[0], g = rgb[1], b = rgb[2];
        for (size_t c = 0; c < 3; ++c) {
            const auto& w = rows_[c];
            rgb[c] = std::max(0.f, std::min(w[0] * r + w[1] * g + w[2] * b + w[3], 1.f));
        }
    }
}

}  // namespace adjust

namespace {

using adjust::Fail;
using adjust::Get16;
using adjust::PerSample;
using records::Key;

std::unique_ptr<Adjustment> MakeInvert(const AdjustmentBlock&, const PsdDocument& document) {
    return std::make_unique<PerSample>(document.colorChannels(), document.depth,
                                       [](size_t, float v) { return 1.f - v; });
}

// Levels: a version, then records of input floor and ceiling, output floor
// and ceiling (0..255) and gamma (times 100); the first is the composite's,
// then one a colour channel (Grayscale documents too: their gray is the
// second). Each channel's own record applies first, then the composite's.
std::unique_ptr<Adjustment> MakeLevels(const AdjustmentBlock& block, const PsdDocument& document) {
    struct Record {
        float inFloor = 0, inCeiling = 255, outFloor = 0, outCeiling = 255, gamma = 1;
        float operator()(float v) const {  // v and the result 0..255
            const float span = std::max(inCeiling - inFloor, 1.f);
            const float t = std::clamp((v - inFloor) / span, 0.f, 1.f);
            return outFloor + (outCeiling - outFloor) * std::pow(t, 1.f / gamma);
        }
    };
    const int channels = document.colorChannels();
    const size_t records = size_t(channels + 1);
    if (block.data.size() < 2 + 10 * records) {
        Fail("levels");
    }
    std::vector<Record> read(records);
    for (size_t r = 0; r < records; ++r) {
        const size_t at = 2 + 10 * r;
        read[r].inFloor = Get16(block.data, at);
        read[r].inCeiling = Get16(block.data, at + 2);
        read[r].outFloor = Get16(block.data, at + 4);
        read[r].outCeiling = Get16(block.data, at + 6);
        read[r].gamma = std::clamp(Get16(block.data, at + 8) / 100.f, 0.1f, 9.99f);
    }
    return std::make_unique<PerSample>(channels, document.depth, [read](size_t c, float v) {
        return read[0](read[c + 1](v * 255.f)) / 255.f;
    });
}

// A curve through points (input, output; 0..255, inputs rising) as a
// natural cubic spline, flat past its ends, clamped to 0..255.
class Spline {
public:
    explicit Spline(std::vector<std::pair<float, float>> points) : points_(std::move(points)) {
        const size_t n = points_.size();
        second_.assign(n, 0.f);
        if (n < 3) {
            return;
        }
        // The tridiagonal system of the second derivatives, natural ends.
        std::vector<float> upper(n, 0.f);
        for (size_t i = 1; i + 1 < n; ++i) {
            const float h0 = points_[i].first - points_[i - 1].first;
            const float h1 = points_[i + 1].first - points_[i].first;
            const float slope = (points_[i + 1].second - points_[i].second) / h1 -
                                (points_[i].second - points_[i - 1].second) / h0;
            const float pivot = 2.f * (h0 + h1) - h0 * upper[i - 1];
            upper[i] = h1 / pivot;
            second_[i] = (6.f * slope - h0 * second_[i - 1]) / pivot;
        }
        for (size_t i = n - 2; i > 0; --i) {
            second_[i] -= upper[i] * second_[i + 1];
        }
    }

    float operator()(float x) const {
        if (x <= points_.front().first) {
            return points_.front().second;
        }
        if (x >= points_.back().first) {
            return points_.back().second;
        }
        size_t i = 1;
        while (points_[i].first < x) {
            ++i;
        }
        const auto& [x0, y0] = points_[i - 1];
        const auto& [x1, y1] = points_[i];
        const float h = x1 - x0;
        const float a = (x1 - x) / h;
        const float b = (x - x0) / h;
        const float y =
            a * y0 + b * y1 +
            ((a * a * a - a) * second_[i - 1] + (b * b * b - b) * second_[i]) * h * h / 6.f;
        return std::clamp(y, 0.f, 255.f);
    }

private:
    std::vector<std::pair<float, float>> points_;
    std::vector<float> second_;
};

// Curves: a byte telling tables from points, a version, a bit a channel
// that has a curve (0 the composite, then each colour channel), then each
// curve: 256 output values, or a count of points (output, input). Each
// channel's own curve applies first, then the composite's.
std::unique_ptr<Adjustment> MakeCurves(const AdjustmentBlock& block, const PsdDocument& document) {
    const std::vector<uint8_t>& data = block.data;
    if (data.size() < 7) {
        Fail("curves");
    }
    const bool tables = data[0] != 0;
    const uint32_t which = uint32_t(Get16(data, 3)) << 16 | Get16(data, 5);
    const int channels = document.colorChannels();
    std::vector<std::function<float(float)>> curves(size_t(channels + 1));
    size_t at = 7;
    for (size_t c = 0; c < 32; ++c) {
        if ((which & (1u << c)) == 0) {
            continue;
        }
        std::function<float(float)> curve;
        if (tables) {
            if (data.size() - at < 256) {
                Fail("curves");
            }
            std::vector<float> table(data.begin() + long(at), data.begin() + long(at) + 256);
            at += 256;
            curve = [table](float v) { return table[size_t(std::clamp(v, 0.f, 255.f) + 0.5f)]; };
        } else {
            if (data.size() - at < 2) {
                Fail("curves");
            }
            const size_t count = Get16(data, at);
            at += 2;
            if (count < 2 || count > 19 || data.size() - at < 4 * count) {
                Fail("curves");
            }
            std::vector<std::pair<float, float>> points;
            for (size_t p = 0; p < count; ++p, at += 4) {
                const float input = float(std::min<int>(Get16(data, at + 2), 255));
                if (!points.empty() && input <= points.back().first) {
                    throw FormatError{"The curves adjustment's points do not rise."};
                }
                points.emplace_back(input, float(std::min<int>(Get16(data, at), 255)));
            }
            curve = Spline(std::move(points));
        }
        if (c <= size_t(channels)) {
            curves[c] = std::move(curve);
        }
    }
    return std::make_unique<PerSample>(channels, document.depth, [curves](size_t c, float v) {
        float level = v * 255.f;
        if (curves[c + 1]) {
            level = curves[c + 1](level);
        }
        if (curves[0]) {
            level = curves[0](level);
        }
        return level / 255.f;
    });
}

// Exposure: a version, then exposure (stops), offset and gamma as 32-bit
// floats, applied in linear light: v = (lin * 2^exposure + offset)^(1/gamma).
// Real RGB documents match light made linear by a gamma of 2.2 (58 to 70
// dB; sRGB's own curve or 2.4 give some 30); the Grayscale one (tagged Dot
// Gain 20%) matches a gamma of 1.74 (59 dB; 1.7 and 1.8 give 46 and 42,
// 2.2 gives 26).
std::unique_ptr<Adjustment> MakeExposure(const AdjustmentBlock& block,
                                         const PsdDocument& document) {
    if (block.data.size() < 14) {
        Fail("exposure");
    }
    auto f32 = [&](size_t at) {
        const uint32_t bits = uint32_t(Get16(block.data, at)) << 16 | Get16(block.data, at + 2);
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return std::isfinite(value) ? value : 0.f;
    };
    const float scale = std::exp2(std::clamp(f32(2), -20.f, 20.f));
    const float offset = std::clamp(f32(6), -1.f, 1.f);
    const float inverse = 1.f / std::clamp(f32(10), 0.01f, 9.99f);
    const float kGamma = document.mode == ColorMode::Grayscale ? 1.74f : 2.2f;
    return std::make_unique<PerSample>(
        document.colorChannels(), document.depth, [=](size_t, float v) {
            const float linear = std::pow(v, kGamma);
            const float exposed = std::pow(std::max(0.f, linear * scale + offset), inverse);
            return std::clamp(std::pow(exposed, 1.f / kGamma), 0.f, 1.f);
        });
}

// Posterize: the number of levels (2..255) a channel keeps; in 8-bit
// documents the level of a sample and the value of a level both rounded
// down, in 16-bit ones neither rounded to 8 bits, as real files show.
std::unique_ptr<Adjustment> MakePosterize(const AdjustmentBlock& block,
                                          const PsdDocument& document) {
    if (block.data.size() < 2) {
        Fail("posterize");
    }
    const float levels = float(std::clamp<int>(Get16(block.data, 0), 2, 255));
    return std::make_unique<PerSample>(
        document.colorChannels(), document.depth,
        [levels, depth = document.depth](size_t, float v) {
            if (depth != 8) {
                return std::min(std::floor(v * levels), levels - 1.f) / (levels - 1.f);
            }
            const float step = std::floor(std::round(v * 255.f) * levels / 256.f);
            return std::floor(step * 255.f / (levels - 1.f)) / 255.f;
        });
}

// Threshold: the level (1..255) from which a pixel's luminosity (weights
// 0.3, 0.59, 0.11) is white. Real files show the luminosity rounded to a
// whole level first in 8-bit documents and in 16-bit Grayscale ones, and
// not in 16-bit RGB ones (each rule the other way misses by 20 dB and more).
// In CMYK documents (samples as stored: 1 is no ink) the luminosity is that
// of the plain conversion to RGB, each of C, M, Y times K, and a pixel
// becomes white (no ink) or black ink alone, as psd-tools' threshold_cmyk.psd
// shows.
class Threshold : public Adjustment {
public:
    Threshold(float level, int channels, bool rounded, bool cmyk)
        : level_(level), channels_(size_t(channels)), rounded_(rounded), cmyk_(cmyk) {}
    void apply(float* samples, size_t pixels) const override {
        for (size_t p = 0; p < pixels; ++p) {
            float* pixel = samples + p * channels_;
            const float k = cmyk_ ? pixel[3] : 1.f;
            float luminosity =
                255.f * (channels_ >= 3
                             ? k * (0.3f * pixel[0] + 0.59f * pixel[1] + 0.11f * pixel[2])
                             : pixel[0]);
            if (rounded_) {
                luminosity = std::floor(luminosity + 0.5f);
            }
            const bool white = luminosity >= level_;
            std::fill(pixel, pixel + channels_, white || cmyk_ ? 1.f : 0.f);
            if (cmyk_ && !white) {
                pixel[3] = 0.f;
            }
        }
    }

private:
    float level_;
    size_t channels_;
    bool rounded_;
    bool cmyk_;
};

std::unique_ptr<Adjustment> MakeThreshold(const AdjustmentBlock& block,
                                          const PsdDocument& document) {
    if (block.data.size() < 2) {
        Fail("threshold");
    }
    return std::make_unique<Threshold>(float(Get16(block.data, 0)), document.colorChannels(),
                                       document.depth == 8 || document.colorChannels() == 1,
                                       document.mode == ColorMode::CMYK);
}

using adjust::Maker;

struct Kind {
    uint32_t key;
    const char* name;
    Maker make;  // nullptr: not rendered yet
    bool cmyk;   // rendered in CMYK documents too
};

const Kind kKinds[] = {
    {Key("nvrt"), "invert", MakeInvert, true},
    {Key("levl"), "levels", MakeLevels, true},
    {Key("post"), "posterize", MakePosterize, true},
    {Key("thrs"), "threshold", MakeThreshold, true},
    {Key("curv"), "curves", MakeCurves, true},
    {Key("brit"), "brightness/contrast", adjust::MakeBrightnessContrast, true},
    {Key("CgEd"), "brightness/contrast", adjust::MakeBrightnessContrast, true},
    {Key("blnc"), "color balance", adjust::MakeColorBalance, false},
    {Key("hue "), "hue/saturation", nullptr, false},
    {Key("hue2"), "hue/saturation", adjust::MakeHueSaturation, false},
    {Key("selc"), "selective color", adjust::MakeSelectiveColor, false},
    {Key("mixr"), "channel mixer", adjust::MakeChannelMixer, false},
    {Key("grdm"), "gradient map", GradientMapOf, false},
    {Key("phfl"), "photo filter", adjust::MakePhotoFilter, false},
    {Key("expA"), "exposure", MakeExposure, false},
    {Key("vibA"), "vibrance", adjust::MakeVibrance, false},
    {Key("blwh"), "black & white", adjust::MakeBlackAndWhite, false},
    {Key("clrL"), "color lookup", adjust::MakeColorLookup, false},
};

const Kind* KindOf(uint32_t key) {
    for (const Kind& kind : kKinds) {
        if (kind.key == key) {
            return &kind;
        }
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<Adjustment> MakeAdjustment(const AdjustmentBlock& block,
                                           const PsdDocument& document) {
    const Kind* kind = KindOf(block.key);
    // 32-bit documents are linear light, which the kinds were not written for.
    const bool space = (document.mode == ColorMode::RGB || document.mode == ColorMode::Grayscale ||
                        document.mode == ColorMode::CMYK) &&
                       (document.depth == 8 || document.depth == 16);
    if (kind == nullptr || kind->make == nullptr || !space) {
        return nullptr;
    }
    // In CMYK documents the per-sample kinds act on the samples as stored
    // (0 is full ink), so Photoshop's composites show: acting on the ink
    // amounts instead misses them by 40 dB.
    if (document.mode == ColorMode::CMYK && !kind->cmyk) {
        return nullptr;
    }
    return kind->make(block, document);
}

std::string AdjustmentName(uint32_t key) {
    const Kind* kind = KindOf(key);
    return kind != nullptr ? std::string(kind->name) + " adjustment" : std::string("adjustment");
}

}  // namespace engine
