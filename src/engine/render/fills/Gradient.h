// Gradients: their stops made once into a table of colour and alpha along
// their length, and the styles that tell where along it a pixel lies. A
// gradient fill layer, a shape's gradient and the gradient map adjustment
// share them.
#pragma once

#include "Descriptor.h"
#include "PsdDocument.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// How colours are mixed between stops: "Gcls" classic (the samples mixed,
// eased by the smoothness), "Smoo" smooth, "Perc" perceptual, "Lnr " linear
// light, "GIMs" stripes (each stop's colour up to the next).
enum class GradientMethod : uint8_t { Classic, Smooth, Perceptual, Linear, Stripes };

// The method of a key; classic for a key no method has, as gradients saved
// before the methods existed are.
GradientMethod GradientMethodOf(const std::string& key);

// A stop: its place along the gradient (0..1), the midpoint to the next
// stop (0..1 of the way), and its value: the document's samples for a
// colour stop, one opacity for a transparency stop.
struct GradientStop {
    double location = 0;
    double midpoint = 0.5;
    std::vector<float> value;
};

// More stops than any gradient editor makes; a gradient claiming more is refused.
inline constexpr size_t kMostGradientStops = 1024;

class GradientTable {
public:
    // Entries along the gradient: the 4096 steps its locations have, both ends included.
    static constexpr size_t kSteps = 4097;

    // colors: each `channels` samples; alphas: each one opacity. Throws
    // FormatError without a colour stop, with more than kMostGradientStops,
    // or with a stop of the wrong size.
    GradientTable(std::vector<GradientStop> colors, std::vector<GradientStop> alphas,
                  double smoothness, GradientMethod method, ColorMode mode, size_t channels);

    size_t channels() const { return channels_; }
    // The colour samples then the alpha at t (0..1, clamped).
    const float* at(float t) const {
        const float clamped = t > 0.f ? (t < 1.f ? t : 1.f) : 0.f;
        return &entries_[size_t(clamped * float(kSteps - 1) + 0.5f) * (channels_ + 1)];
    }

private:
    size_t channels_;
    std::vector<float> entries_;
};

// A "Grdn" descriptor's table in this document. Throws FormatError for a
// gradient of noise, or of a colour in a model the document has not.
GradientTable ReadGradient(const Descriptor& gradient, GradientMethod method,
                           const PsdDocument& document);

enum class GradientStyle : uint8_t { Linear, Radial, Angle, Reflected, Diamond };

// Where a gradient lies: its style, its centre, its angle (degrees,
// anticlockwise from the right) and the box it was fitted to, scaled.
struct GradientShape {
    GradientStyle style = GradientStyle::Linear;
    double centerX = 0;
    double centerY = 0;
    double angle = 0;
    double width = 0;  // the box, times the scale
    double height = 0;
};

// The place along the gradient (0..1 inside it) of the document point x, y.
double GradientPosition(const GradientShape& shape, double x, double y);

// The places of a document row's pixels, 0 to width.
void GradientPositions(const GradientShape& shape, uint32_t y, size_t width, float* out);

}  // namespace engine
