// Hue/saturation ("hue2"): a version, a colorize flag, the colorize hue,
// saturation and lightness, the master's three, then six colour ranges, each
// four hues (where it starts, where it is full, where it stops being full,
// where it ends; it may wrap past 360) and its own three settings.
//
// How the settings act, as Photoshop's composites of real files show (the
// public description gives only the layout):
// - The ranges act first, the master after, each as a hue turn that keeps
//   the pixel's largest and smallest channels, a lightness, then a
//   saturation. The ranges' settings add up, each weighted by how far the
//   pixel's hue lies in it.
// - The master's lightness moves the channels towards white or black; a
//   range's moves them towards the pixel's own largest or smallest channel.
// - Saturation scales the channels away from their middle ((max + min) / 2),
//   down by the setting, up so that +100 meets the edge of the gamut.
// - Colorize: the pixel's lightness (max + min) / 2, moved by the lightness
//   setting, in the colorize hue and saturation.
#include "AdjustmentKinds.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace engine::adjust {

namespace {

struct Settings {
    float hue = 0, saturation = 0, lightness = 0;  // degrees, -100..100, -100..100
};

struct Range {
    float start = 0, full = 0, fullEnd = 0, end = 0;  // hues, 0..360
    Settings settings;

    // How far `hue` lies in the range, 0..1.
    float weight(float hue) const {
        auto from = [this](float h) { return std::fmod(h - start + 720.f, 360.f); };
        const float h = from(hue), up = from(full), down = from(fullEnd), out = from(end);
        if (h < up) {
            return h / up;
        }
        if (h <= down) {
            return 1.f;
        }
        if (h < out) {
            return (out - h) / (out - down);
        }
        return 0.f;
    }
};

// The hue of an RGB pixel (0..255 channels) in degrees, 0 for a gray.
float HueOf(const float* c) {
    const float high = std::max({c[0], c[1], c[2]});
    const float low = std::min({c[0], c[1], c[2]});
    const float span = high - low;
    if (span <= 0.f) {
        return 0.f;
    }
    float h = 0.f;
    if (high == c[0]) {
        h = (c[1] - c[2]) / span;
    } else if (high == c[1]) {
        h = (c[2] - c[0]) / span + 2.f;
    } else {
        h = (c[0] - c[1]) / span + 4.f;
    }
    return std::fmod(h * 60.f + 360.f, 360.f);
}

// The colour of `hue` whose largest channel is `high` and smallest `low`.
void FromHue(float hue, float high, float low, float* c) {
    const float x = std::fmod(std::fmod(hue, 360.f) + 360.f, 360.f) / 60.f;
    const float span = high - low;
    for (int i = 0; i < 3; ++i) {
        const float k = std::fmod(float(5 - 2 * i) + x, 6.f);
        c[i] = high - span * std::clamp(std::min(k, 4.f - k), 0.f, 1.f);
    }
}

// One pass of hue, lightness and saturation over c (0..255).
void Adjust(float* c, const Settings& s, bool range) {
    const float high0 = std::max({c[0], c[1], c[2]});
    const float low0 = std::min({c[0], c[1], c[2]});
    if (s.hue != 0.f && high0 > low0) {
        FromHue(HueOf(c) + s.hue, high0, low0, c);
    }
    const float l = std::clamp(s.lightness, -100.f, 100.f) / 100.f;
    if (l != 0.f) {
        const float high = std::max({c[0], c[1], c[2]});
        const float low = std::min({c[0], c[1], c[2]});
        for (int i = 0; i < 3; ++i) {
            if (range) {
                c[i] += l > 0.f ? (high - c[i]) * l : (c[i] - low) * l;
            } else {
                c[i] += l > 0.f ? (255.f - c[i]) * l : c[i] * l;
            }
        }
    }
    const float p = std::clamp(s.saturation, -100.f, 100.f) / 100.f;
    if (p != 0.f) {
        const float high = std::max({c[0], c[1], c[2]});
        const float low = std::min({c[0], c[1], c[2]});
        const float middle = (high + low) / 2.f;
        const float sum = (high + low) / 255.f;
        const float span = (high - low) / 255.f;
        if (span <= 0.f) {
            return;
        }
        const float saturation = sum < 1.f ? span / sum : span / (2.f - sum);
        float gain = p;
        if (p > 0.f) {
            gain = 1.f / std::max(p + saturation >= 1.f ? saturation : 1.f - p, 1e-6f) - 1.f;
        }
        for (int i = 0; i < 3; ++i) {
            c[i] = std::clamp(middle + (c[i] - middle) * (1.f + gain), 0.f, 255.f);
        }
    }
}

// An HSL colour (hue in degrees, saturation and lightness 0..1) as 0..255.
void FromHsl(float hue, float saturation, float lightness, float* c) {
    const float chroma = (1.f - std::abs(2.f * lightness - 1.f)) * saturation;
    FromHue(hue, (lightness + chroma / 2.f) * 255.f, (lightness - chroma / 2.f) * 255.f, c);
}

}  // namespace

std::unique_ptr<Adjustment> MakeHueSaturation(const AdjustmentBlock& block,
                                              const PsdDocument& document) {
    if (document.mode != ColorMode::RGB) {
        return nullptr;
    }
    const std::vector<uint8_t>& data = block.data;
    if (data.size() < 100) {
        Fail("hue/saturation");
    }
    const bool colorize = data[2] != 0;
    auto settings = [&](size_t at) {
        return Settings{float(GetSigned16(data, at)), float(GetSigned16(data, at + 2)),
                        float(GetSigned16(data, at + 4))};
    };
    const Settings tint = settings(4);
    const Settings master = settings(10);
    std::array<Range, 6> ranges;
    for (size_t r = 0; r < ranges.size(); ++r) {
        const size_t at = 16 + 14 * r;
        auto hue = [&](size_t i) {
            return std::fmod(std::fmod(float(GetSigned16(data, at + 2 * i)), 360.f) + 360.f, 360.f);
        };
        ranges[r] = Range{hue(0), hue(1), hue(2), hue(3), settings(at + 8)};
        // Ranges that turn or saturate overlap in ways real files do not
        // yet tell apart (adding them up misses by 20 dB and more).
        if (!colorize && (ranges[r].settings.hue != 0.f || ranges[r].settings.saturation != 0.f)) {
            return nullptr;
        }
    }
    if (colorize) {
        return std::make_unique<PerPixel>(
            [tint](float* rgb) {
                const float high = std::max({rgb[0], rgb[1], rgb[2]});
                const float low = std::min({rgb[0], rgb[1], rgb[2]});
                float lightness = (high + low) / 2.f;
                const float l = std::clamp(tint.lightness, -100.f, 100.f) / 100.f;
                lightness += l > 0.f ? (1.f - lightness) * l : lightness * l;
                FromHsl(tint.hue, std::clamp(tint.saturation, 0.f, 100.f) / 100.f, lightness, rgb);
                for (int i = 0; i < 3; ++i) {
                    rgb[i] = std::clamp(rgb[i] / 255.f, 0.f, 1.f);
                }
            },
            document.depth, true);
    }
    return std::make_unique<PerPixel>(
        [master, ranges](float* rgb) {
            float c[3] = {rgb[0] * 255.f, rgb[1] * 255.f, rgb[2] * 255.f};
            const float hue = HueOf(c);
            Settings sum;
            for (const Range& range : ranges) {
                const float w = range.weight(hue);
                sum.hue += w * range.settings.hue;
                sum.saturation += w * range.settings.saturation;
                sum.lightness += w * range.settings.lightness;
            }
            Adjust(c, sum, true);
            Adjust(c, master, false);
            for (int i = 0; i < 3; ++i) {
                rgb[i] = std::clamp(c[i] / 255.f, 0.f, 1.f);
            }
        },
        document.depth, true);
}

}  // namespace engine::adjust
