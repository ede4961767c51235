// The fills' paints: a solid colour, and a gradient placed in the box of
// the layer's path or of the canvas.
#include "Fills.h"

#include "Descriptor.h"
#include "Gradient.h"
#include "LayerSection.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace engine {

namespace {

using records::Key;

class SolidPaint : public FillPaint {
public:
    SolidPaint(std::vector<float> color, uint32_t width)
        : color_(std::move(color)), width_(width) {}

    void row(uint32_t, float* color, float* alpha) override {
        for (size_t x = 0; x < width_; ++x) {
            std::copy(color_.begin(), color_.end(), color + x * color_.size());
        }
        std::fill(alpha, alpha + width_, 1.f);
    }

private:
    std::vector<float> color_;
    size_t width_;
};

class GradientPaint : public FillPaint {
public:
    GradientPaint(GradientTable table, GradientShape shape, bool reverse, uint32_t width)
        : table_(std::move(table)), shape_(shape), reverse_(reverse), positions_(width) {}

    void row(uint32_t y, float* color, float* alpha) override {
        GradientPositions(shape_, y, positions_.size(), positions_.data());
        const size_t channels = table_.channels();
        for (size_t x = 0; x < positions_.size(); ++x) {
            const float* entry = table_.at(reverse_ ? 1.f - positions_[x] : positions_[x]);
            std::copy_n(entry, channels, color + x * channels);
            alpha[x] = entry[channels];
        }
    }

private:
    GradientTable table_;
    GradientShape shape_;
    bool reverse_;
    std::vector<float> positions_;
};

// The box a fill aligned with its layer is fitted to: its path's, for a
// layer without pixels whose vector mask draws it; else the canvas.
void BoxOf(const Layer& layer, const PsdDocument& document, bool align, double box[4]) {
    box[0] = 0;
    box[1] = 0;
    box[2] = document.width;
    box[3] = document.height;
    if (!align || !layer.vectorMask) {
        return;
    }
    double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
    for (const SubPath& path : layer.vectorMask->paths) {
        for (const PathKnot& knot : path.knots) {
            left = std::min(left, knot.anchor.x);
            right = std::max(right, knot.anchor.x);
            top = std::min(top, knot.anchor.y);
            bottom = std::max(bottom, knot.anchor.y);
        }
    }
    if (left < right && top < bottom) {
        box[0] = left;
        box[1] = top;
        box[2] = right;
        box[3] = bottom;
    }
}

std::unique_ptr<FillPaint> MakeGradientPaint(const Layer& layer, const Descriptor& settings,
                                             const PsdDocument& document) {
    // Neither the stops as stated nor made linear match the composites of
    // 32-bit documents (psd-tools' gradient-fill.psd: 31 and 24 dB), and
    // Grayscale and CMYK documents' gradients are not mixed in their own
    // samples (psd-tools' 4x4 colour mode documents: a quarter of the way
    // from 24 to 95 gray is stored as 50, not 59).
    if (document.depth == 32 || document.mode != ColorMode::RGB) {
        throw FormatError{"Gradients are drawn in 8- and 16-bit RGB documents only."};
    }
    const Descriptor* gradient = settings.object("Grad");
    if (gradient == nullptr) {
        throw FormatError{"A gradient fill has no gradient."};
    }
    const GradientMethod method =
        GradientMethodOf(settings.enumValue("gradientsInterpolationMethod").value_or("Gcls"));
    GradientTable table = ReadGradient(*gradient, method, document);

    GradientShape shape;
    const std::string style = settings.enumValue("Type").value_or("Lnr ");
    if (style == "Lnr ") {
        shape.style = GradientStyle::Linear;
    } else if (style == "Rdl ") {
        shape.style = GradientStyle::Radial;
    } else if (style == "Angl") {
        shape.style = GradientStyle::Angle;
    } else if (style == "Rflc") {
        shape.style = GradientStyle::Reflected;
    } else if (style == "Dmnd") {
        shape.style = GradientStyle::Diamond;
    } else {
        throw FormatError{"A gradient fill has a style (\"" + style + "\") that cannot be drawn."};
    }
    auto number = [](const Descriptor& in, const char* key, double otherwise) {
        const auto value = in.number(key);
        return value && std::isfinite(value->value) ? value->value : otherwise;
    };
    double box[4];
    BoxOf(layer, document, settings.boolean("Algn").value_or(true), box);
    const double width = box[2] - box[0];
    const double height = box[3] - box[1];
    double dx = 0, dy = 0;
    if (const Descriptor* offset = settings.object("Ofst")) {
        dx = std::clamp(number(*offset, "Hrzn", 0), -1000.0, 1000.0) / 100.0 * width;
        dy = std::clamp(number(*offset, "Vrtc", 0), -1000.0, 1000.0) / 100.0 * height;
    }
    shape.centerX = (box[0] + box[2]) / 2 + dx;
    shape.centerY = (box[1] + box[3]) / 2 + dy;
    shape.angle = std::fmod(number(settings, "Angl", 0), 360.0);
    const double scale = std::clamp(number(settings, "Scl ", 100), 1.0, 10000.0) / 100.0;
    shape.width = width * scale;
    shape.height = height * scale;
    return std::make_unique<GradientPaint>(
        std::move(table), shape, settings.boolean("Rvrs").value_or(false), document.width);
}

}  // namespace

std::unique_ptr<FillPaint> MakeFillPaint(const Layer& layer, const LayerList&,
                                         const PsdDocument& document) {
    if (!layer.fill) {
        throw FormatError{"The layer has no fill."};
    }
    const LayerFill& fill = *layer.fill;
    if (fill.key == Key("SoCo")) {
        return std::make_unique<SolidPaint>(fill.color, document.width);
    }
    if (fill.key == Key("GdFl") && fill.settings) {
        return MakeGradientPaint(layer, *fill.settings, document);
    }
    throw FormatError{"A pattern fill cannot be drawn yet."};
}

}  // namespace engine
