// The gradient map adjustment: each pixel's luminosity picks its colour
// from a gradient, made into the same table the gradient fills use. The
// block ("grdm") is binary, as Adobe's public description lays it out: a
// version (1, or 3 with the interpolation method's key), reverse and dither
// bytes, the gradient's name, its colour stops (location and midpoint, a
// colour space and four 16-bit components, two bytes of padding), its
// transparency stops, then the smoothness among settings of noise gradients.
#include "GradientMap.h"

#include "Gradient.h"
#include "LayerBlocks.h"
#include "LayerSection.h"

#include <algorithm>

namespace engine {

namespace {

// Big-endian reads from the block, failing past its end.
class Bytes {
public:
    explicit Bytes(const std::vector<uint8_t>& data) : data_(data) {}

    const uint8_t* take(size_t count) {
        if (count > data_.size() - at_) {
            throw FormatError{"The gradient map adjustment's data is cut short."};
        }
        const uint8_t* p = data_.data() + at_;
        at_ += count;
        return p;
    }
    uint16_t u16() { return records::Get16(take(2)); }
    uint32_t u32() { return records::Get32(take(4)); }

private:
    const std::vector<uint8_t>& data_;
    size_t at_ = 0;
};

// A colour stop's colour: a colour space (0 RGB, 1 HSB, 8 gray) and its
// components at 16 bits, as the document's samples.
std::vector<float> StopColor(uint16_t space, const uint16_t v[4], const PsdDocument& document) {
    DescriptorColor color;
    switch (space) {
        case 0:
            color.model = DescriptorColor::Model::Rgb;
            for (int c = 0; c < 3; ++c) {
                color.values[c] = v[c] / 257.0;
            }
            break;
        case 1:
            color.model = DescriptorColor::Model::Hsb;
            color.values[0] = v[0] / 65536.0 * 360.0;
            color.values[1] = v[1] / 655.35;
            color.values[2] = v[2] / 655.35;
            break;
        case 8:
            // Gray 0..10000, black at 10000: the percent of black times 100.
            color.model = DescriptorColor::Model::Gray;
            color.values[0] = std::min<double>(v[0], 10000) / 100.0;
            break;
        default:
            break;
    }
    std::vector<float> samples = records::SamplesOf(color, document);
    if (samples.empty() || (space != 0 && space != 1 && space != 8)) {
        throw FormatError{"The gradient map has a colour in a model the document has not."};
    }
    return samples;
}

class GradientMapping : public Adjustment {
public:
    GradientMapping(GradientTable table, bool reverse, size_t channels)
        : table_(std::move(table)), reverse_(reverse), channels_(channels) {}

    void apply(float* samples, size_t pixels) const override {
        for (size_t p = 0; p < pixels; ++p) {
            float* pixel = samples + p * channels_;
            const float luminosity =
                channels_ >= 3 ? 0.3f * pixel[0] + 0.59f * pixel[1] + 0.11f * pixel[2] : pixel[0];
            const float* entry = table_.at(reverse_ ? 1.f - luminosity : luminosity);
            std::copy_n(entry, channels_, pixel);
        }
    }

private:
    GradientTable table_;
    bool reverse_;
    size_t channels_;
};

}  // namespace

std::unique_ptr<Adjustment> GradientMapOf(const AdjustmentBlock& block,
                                          const PsdDocument& document) {
    Bytes in(block.data);
    const uint16_t version = in.u16();
    if (version != 1 && version != 3) {
        throw FormatError{"The gradient map adjustment has the unknown version " +
                          std::to_string(version) + "."};
    }
    const bool reverse = *in.take(1) != 0;
    in.take(1);  // dither: not drawn (see the fills)
    GradientMethod method = GradientMethod::Classic;
    if (version == 3) {
        const uint8_t* key = in.take(4);
        method = GradientMethodOf(std::string(reinterpret_cast<const char*>(key), 4));
    }
    const uint32_t nameLength = in.u32();
    if (nameLength > block.data.size() / 2) {
        throw FormatError{"The gradient map's name is longer than its block."};
    }
    in.take(size_t(nameLength) * 2);
    const uint16_t colorCount = in.u16();
    if (colorCount > kMostGradientStops) {
        throw FormatError{"A gradient has more colour stops than " +
                          std::to_string(kMostGradientStops) + "."};
    }
    std::vector<GradientStop> colors;
    for (uint16_t i = 0; i < colorCount; ++i) {
        GradientStop stop;
        stop.location = in.u32() / 4096.0;
        stop.midpoint = in.u32() / 100.0;
        const uint16_t space = in.u16();
        uint16_t v[4];
        for (uint16_t& component : v) {
            component = in.u16();
        }
        in.take(2);
        stop.value = StopColor(space, v, document);
        colors.push_back(std::move(stop));
    }
    const uint16_t alphaCount = in.u16();
    if (alphaCount > kMostGradientStops) {
        throw FormatError{"A gradient has more transparency stops than " +
                          std::to_string(kMostGradientStops) + "."};
    }
    // Transparency stops are read past: the map's colours are opaque.
    in.take(size_t(alphaCount) * 10);
    in.u16();  // expansion
    const double smoothness = in.u16() / 4096.0;
    GradientTable table(std::move(colors), {}, smoothness, method, document.mode,
                        size_t(document.colorChannels()));
    return std::make_unique<GradientMapping>(std::move(table), reverse,
                                             size_t(document.colorChannels()));
}

}  // namespace engine
