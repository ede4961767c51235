// The adjustment kinds that are rendered, and the names of all of them.
// Blocks as Adobe's public description of the format lays them out; 8-bit
// documents go through a table of the 256 values a sample can have, so an
// adjustment costs a look-up a sample.
#include "Adjustments.h"

#include "GradientMap.h"

#include "LayerSection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace engine {

namespace {

using records::Key;

uint16_t Get16(const std::vector<uint8_t>& data, size_t at) {
    return records::Get16(&data[at]);
}

// A function of each sample alone, the same or one of its own a channel:
// in 8-bit documents a table of 256 values a channel, in others worked out
// for every sample.
class PerSample : public Adjustment {
public:
    using Function = std::function<float(size_t channel, float value)>;

    PerSample(int channels, int depth, Function function)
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

    void apply(float* samples, size_t pixels) const override {
        for (size_t p = 0; p < pixels; ++p) {
            for (size_t c = 0; c < channels_; ++c) {
                float& v = samples[p * channels_ + c];
                if (tables_.empty()) {
                    v = function_(c, std::clamp(v, 0.f, 1.f));
                } else {
                    v = tables_[c * 256 + size_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f)];
                }
            }
        }
    }

private:
    size_t channels_;
    Function function_;
    std::vector<float> tables_;
};

[[noreturn]] void Fail(const char* kind) {
    throw FormatError{std::string("The ") + kind + " adjustment's data is cut short."};
}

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
// dB; sRGB's own curve or 2.4 give some 30); Grayscale ones match none of
// the gammas tried, and stay refused.
std::unique_ptr<Adjustment> MakeExposure(const AdjustmentBlock& block,
                                         const PsdDocument& document) {
    if (document.mode != ColorMode::RGB) {
        return nullptr;
    }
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
    return std::make_unique<PerSample>(
        document.colorChannels(), document.depth, [=](size_t, float v) {
            constexpr float kGamma = 2.2f;
            const float linear = std::pow(v, kGamma);
            const float exposed = std::pow(std::max(0.f, linear * scale + offset), inverse);
            return std::clamp(std::pow(exposed, 1.f / kGamma), 0.f, 1.f);
        });
}

// Posterize: the number of levels (2..255) a channel keeps; the level of a
// sample and the value of a level both rounded down, as real files show.
std::unique_ptr<Adjustment> MakePosterize(const AdjustmentBlock& block,
                                          const PsdDocument& document) {
    if (block.data.size() < 2) {
        Fail("posterize");
    }
    const float levels = float(std::clamp<int>(Get16(block.data, 0), 2, 255));
    return std::make_unique<PerSample>(
        document.colorChannels(), document.depth, [levels](size_t, float v) {
            const float step = std::floor(std::round(v * 255.f) * levels / 256.f);
            return std::floor(step * 255.f / (levels - 1.f)) / 255.f;
        });
}

// Threshold: the level (1..255) from which a pixel's luminosity (weights
// 0.3, 0.59, 0.11, rounded to a whole level, as real files show) is white.
class Threshold : public Adjustment {
public:
    Threshold(float level, int channels) : level_(level), channels_(size_t(channels)) {}
    void apply(float* samples, size_t pixels) const override {
        for (size_t p = 0; p < pixels; ++p) {
            float* pixel = samples + p * channels_;
            const float luminosity = std::floor(
                255.f * (channels_ >= 3 ? 0.3f * pixel[0] + 0.59f * pixel[1] + 0.11f * pixel[2]
                                        : pixel[0]) +
                0.5f);
            std::fill(pixel, pixel + channels_, luminosity >= level_ ? 1.f : 0.f);
        }
    }

private:
    float level_;
    size_t channels_;
};

std::unique_ptr<Adjustment> MakeThreshold(const AdjustmentBlock& block,
                                          const PsdDocument& document) {
    if (block.data.size() < 2) {
        Fail("threshold");
    }
    return std::make_unique<Threshold>(float(Get16(block.data, 0)), document.colorChannels());
}

using Maker = std::unique_ptr<Adjustment> (*)(const AdjustmentBlock&, const PsdDocument&);

struct Kind {
    uint32_t key;
    const char* name;
    Maker make;  // nullptr: not rendered yet
};

const Kind kKinds[] = {
    {Key("nvrt"), "invert", MakeInvert},           {Key("levl"), "levels", MakeLevels},
    {Key("post"), "posterize", MakePosterize},     {Key("thrs"), "threshold", MakeThreshold},
    {Key("curv"), "curves", MakeCurves},           {Key("brit"), "brightness/contrast", nullptr},
    {Key("CgEd"), "brightness/contrast", nullptr}, {Key("blnc"), "color balance", nullptr},
    {Key("hue "), "hue/saturation", nullptr},      {Key("hue2"), "hue/saturation", nullptr},
    {Key("selc"), "selective color", nullptr},     {Key("mixr"), "channel mixer", nullptr},
    {Key("grdm"), "gradient map", GradientMapOf},  {Key("phfl"), "photo filter", nullptr},
    {Key("expA"), "exposure", MakeExposure},       {Key("vibA"), "vibrance", nullptr},
    {Key("blwh"), "black & white", nullptr},       {Key("clrL"), "color lookup", nullptr},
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
    // Samples of RGB and Grayscale documents are the colours the
    // adjustments were written for; CMYK's are inks, which the tables do not
    // know yet; 32-bit documents are linear light.
    const bool space = (document.mode == ColorMode::RGB || document.mode == ColorMode::Grayscale) &&
                       (document.depth == 8 || document.depth == 16);
    if (kind == nullptr || kind->make == nullptr || !space) {
        return nullptr;
    }
    // Photoshop's 16-bit posterize and threshold round in ways real files do
    // not yet tell apart.
    if (document.depth != 8 && (block.key == Key("post") || block.key == Key("thrs"))) {
        return nullptr;
    }
    return kind->make(block, document);
}

std::string AdjustmentName(uint32_t key) {
    const Kind* kind = KindOf(key);
    return kind != nullptr ? std::string(kind->name) + " adjustment" : std::string("adjustment");
}

}  // namespace engine
