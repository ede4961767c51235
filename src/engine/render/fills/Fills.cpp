// The fills' paints: a solid colour, and a gradient placed in the box of
// the layer's path or of the canvas.
#include "Fills.h"

#include "Descriptor.h"
#include "Gradient.h"
#include "LayerSection.h"
#include "Pattern.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace engine {

namespace {

using records::Key;

// Gives every pixel of a row the same colour samples and one alpha, whatever the row; `width` is
// the document's, so `color` must hold width times the colour's sample count.
class SolidPaint : public FillPaint {
public:
    SolidPaint(std::vector<float> color, uint32_t width, float alpha = 1.f)
        : color_(std::move(color)), width_(width), alpha_(alpha) {}

    // Each pixel's samples go to x times the sample count: three samples over two pixels fill six
    // floats.
    void row(uint32_t, float* color, float* alpha) override {
        for (size_t x = 0; x < width_; ++x) {
            std::copy(color_.begin(), color_.end(), color + x * color_.size());
        }
        std::fill(alpha, alpha + width_, alpha_);
    }

private:
    std::vector<float> color_;
    size_t width_;
    float alpha_;
};

// Per row, GradientPositions writes each pixel's place along the gradient into `positions_`, sized
// to the document's width, and each place is looked up in the table.
class GradientPaint : public FillPaint {
public:
    GradientPaint(GradientTable table, GradientShape shape, bool reverse, uint32_t width)
        : table_(std::move(table)), shape_(shape), reverse_(reverse), positions_(width) {}

    void row(uint32_t y, float* color, float* alpha) override {
        GradientPositions(shape_, y, positions_.size(), positions_.data());
        const size_t channels = table_.channels();
        for (size_t x = 0; x < positions_.size(); ++x) {
            // A table entry holds the colour's samples followed by its alpha, hence
            // `entry[channels]` below; reversing reads 0.25 as 0.75.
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
// layer without pixels whose vector mask draws it, or its raster mask's;
// else the canvas.
PaintBox BoxOf(const Layer& layer, const PsdDocument& document, bool align) {
    // The whole document, used when the fill is not aligned or the layer gives no usable box.
    const PaintBox canvas{0, 0, double(document.width), double(document.height)};
    if (!align) {
        return canvas;
    }
    // A vector mask decides on its own: a path without area falls back to the canvas, not to the
    // raster mask.
    if (layer.vectorMask) {
        return PathBox(*layer.vectorMask).value_or(canvas);
    }
    // Without a path, a raster mask that hides what lies outside it bounds
    // the layer (psd-tools' gradient-fill.psd: its gradient spans the mask's
    // rows, not the canvas's).
    const RasterMask* mask = layer.userMask ? &*layer.userMask : nullptr;
    // Only an enabled mask that hides everything outside it (default colour 0) and has a non-empty
    // rectangle bounds the layer.
    if (mask && !mask->disabled && mask->defaultColor == 0 && mask->rect.width() > 0 &&
        mask->rect.height() > 0) {
        return {double(mask->rect.left), double(mask->rect.top), double(mask->rect.right),
                double(mask->rect.bottom)};
    }
    return canvas;
}

}  // namespace

// Only anchor points count, not their control points. With no knots the bounds stay at ±HUGE_VAL,
// so the area check below fails, as it does for a single point or a straight line.
std::optional<PaintBox> PathBox(const VectorMask& mask) {
    double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
    for (const SubPath& path : mask.paths) {
        for (const PathKnot& knot : path.knots) {
            left = std::min(left, knot.anchor.x);
            right = std::max(right, knot.anchor.x);
            top = std::min(top, knot.anchor.y);
            bottom = std::max(bottom, knot.anchor.y);
        }
    }
    if (left < right && top < bottom) {
        return PaintBox{left, top, right, bottom};
    }
    return std::nullopt;
}

std::unique_ptr<FillPaint> MakeGradientPaint(const Descriptor& settings, const PaintBox& area,
                                             const PsdDocument& document) {
    // Grayscale and CMYK documents' gradients are not mixed in their own
    // samples (psd-tools' 4x4 colour mode documents: a quarter of the way
    // from 24 to 95 gray is stored as 50, not 59). 32-bit documents state
    // their stops in linear light already, and mix them as stated.
    if (document.mode != ColorMode::RGB) {
        // Grayscale and CMYK documents never get a gradient paint; callers see this FormatError.
        throw FormatError{"Gradients are drawn in RGB documents only."};
    }
    const Descriptor* gradient = settings.object("Grad");
    if (gradient == nullptr) {
        throw FormatError{"A gradient fill has no gradient."};
    }
    // Layer effects name the mixing method "gs99".
    const GradientMethod method =
        GradientMethodOf(settings.enumValue("gradientsInterpolationMethod")
                             .value_or(settings.enumValue("gs99").value_or("Gcls")));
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
    // A missing or non-finite number becomes the given default, so a NaN or infinity never reaches
    // the clamps below.
    auto number = [](const Descriptor& in, const char* key, double otherwise) {
        const auto value = in.number(key);
        return value && std::isfinite(value->value) ? value->value : otherwise;
    };
    const double width = area.right - area.left;
    const double height = area.bottom - area.top;
    double dx = 0, dy = 0;
    if (const Descriptor* offset = settings.object("Ofst")) {
        // Offsets are percentages of the box: Hrzn 50 on a 200-pixel-wide box moves the centre 100
        // pixels right. They are clamped to ±1000 %.
        dx = std::clamp(number(*offset, "Hrzn", 0), -1000.0, 1000.0) / 100.0 * width;
        dy = std::clamp(number(*offset, "Vrtc", 0), -1000.0, 1000.0) / 100.0 * height;
    }
    shape.centerX = (area.left + area.right) / 2 + dx;
    shape.centerY = (area.top + area.bottom) / 2 + dy;
    // fmod keeps the sign, so -450 becomes -90 and 720 becomes 0.
    shape.angle = std::fmod(number(settings, "Angl", 0), 360.0);
    // Scale is a percentage clamped to 1..10000, so 150 gives 1.5 times the box.
    const double scale = std::clamp(number(settings, "Scl ", 100), 1.0, 10000.0) / 100.0;
    shape.width = width * scale;
    shape.height = height * scale;
    // The paint's rows are the document's width, whatever the box.
    return std::make_unique<GradientPaint>(
        std::move(table), shape, settings.boolean("Rvrs").value_or(false), document.width);
}

namespace {

// A pattern tiled from the document's top left corner, moved by its phase,
// scaled and turned: at its own size a pattern's pixels are copied, else
// sampled between its pixels.
class PatternPaint : public FillPaint {
public:
    // Precomputes the turn's cosine and sine once. At scale 1 and angle 0 the rows take the exact
    // path, which copies pixels and skips interpolation.
    PatternPaint(Pattern pattern, double scale, double angle, double phaseX, double phaseY,
                 uint32_t width)
        : pattern_(std::move(pattern)),
          scale_(scale),
          phaseX_(phaseX),
          phaseY_(phaseY),
          width_(width) {
        const double radians = angle * 3.14159265358979323846 / 180.0;
        cos_ = std::cos(radians);
        sin_ = std::sin(radians);
        exact_ = std::fabs(scale - 1.0) < 1e-6 && std::fabs(angle) < 1e-6;
    }

    void row(uint32_t y, float* color, float* alpha) override {
        const size_t channels = pattern_.channels;
        const int64_t w = pattern_.width;
        const int64_t h = pattern_.height;
        // Keeps the result in 0..n-1 for negative v as well: wrap(-1, 4) is 3.
        auto wrap = [](int64_t v, int64_t n) { return ((v % n) + n) % n; };
        for (size_t x = 0; x < width_; ++x) {
            if (exact_) {
                // The phase is rounded to whole pixels here. With phase 2, document column 5 reads
                // pattern column 3.
                const int64_t px = wrap(int64_t(x) - std::llround(phaseX_), w);
                const int64_t py = wrap(int64_t(y) - std::llround(phaseY_), h);
                const size_t at = size_t(py * w + px);
                for (size_t c = 0; c < channels; ++c) {
                    // Pattern samples are 0..65535 and become 0..1 through kUnit.
                    color[x * channels + c] = pattern_.colors[at * channels + c] * kUnit;
                }
                alpha[x] = pattern_.alpha.empty() ? 1.f : pattern_.alpha[at] * kUnit;
                continue;
            }
            // The pattern's own coordinates of the pixel's centre.
            const double dx = double(x) + 0.5 - phaseX_;
            const double dy = double(y) + 0.5 - phaseY_;
            // Turns the offset by the angle and divides by the scale. The 0.5 taken off puts
            // pattern pixel centres on whole coordinates, so the floor below finds the top left of
            // the four neighbours.
            const double u = (dx * cos_ - dy * sin_) / scale_ - 0.5;
            const double v = (dx * sin_ + dy * cos_) / scale_ - 0.5;
            const double fu = std::floor(u);
            const double fv = std::floor(v);
            const float wu = float(u - fu);
            const float wv = float(v - fv);
            // The right and lower neighbours wrap too, so sampling across the tile's seam mixes
            // its last column with its first. For u = 3.25 and w = 4: x0 = 3, x1 = 0, wu = 0.25.
            const int64_t x0 = wrap(int64_t(fu) % w, w);
            const int64_t y0 = wrap(int64_t(fv) % h, h);
            const int64_t x1 = (x0 + 1) % w;
            const int64_t y1 = (y0 + 1) % h;
            const size_t corners[4] = {size_t(y0 * w + x0), size_t(y0 * w + x1),
                                       size_t(y1 * w + x0), size_t(y1 * w + x1)};
            // The four bilinear weights always sum to 1, so a flat pattern stays flat.
            const float weights[4] = {(1 - wu) * (1 - wv), wu * (1 - wv), (1 - wu) * wv, wu * wv};
            for (size_t c = 0; c < channels; ++c) {
                float sum = 0;
                for (int k = 0; k < 4; ++k) {
                    sum += weights[k] * float(pattern_.colors[corners[k] * channels + c]);
                }
                color[x * channels + c] = sum * kUnit;
            }
            // A pattern without an alpha plane is opaque.
            float a = 1.f;
            if (!pattern_.alpha.empty()) {
                a = 0;
                for (int k = 0; k < 4; ++k) {
                    a += weights[k] * float(pattern_.alpha[corners[k]]);
                }
                a *= kUnit;
            }
            alpha[x] = a;
        }
    }

private:
    // Scales a 16-bit sample to 0..1.
    static constexpr float kUnit = 1.f / 65535.f;
    Pattern pattern_;
    double scale_;
    double phaseX_;
    double phaseY_;
    size_t width_;
    double cos_ = 1, sin_ = 0;
    bool exact_ = true;
};

}  // namespace

// Throws FormatError when the settings name no pattern; whatever ReadPattern does with an unknown
// id decides the rest.
std::unique_ptr<FillPaint> MakePatternPaint(const Descriptor& settings, const LayerList& layers,
                                            const PsdDocument& document, double originX,
                                            double originY) {
    const Descriptor* which = settings.object("Ptrn");
    const std::optional<std::string> id = which ? which->text("Idnt") : std::nullopt;
    if (!id) {
        throw FormatError{"A pattern fill names no pattern."};
    }
    // Ids are stored with a closing zero.
    std::string name = *id;
    // Trailing zero characters are stripped so that the name matches the pattern's id; an id made
    // only of zeros ends up empty.
    while (!name.empty() && name.back() == '\0') {
        name.pop_back();
    }
    Pattern pattern = ReadPattern(document, layers, name);
    auto number = [](const Descriptor& in, const char* key, double otherwise) {
        const auto value = in.number(key);
        return value && std::isfinite(value->value) ? value->value : otherwise;
    };
    double phaseX = 0, phaseY = 0;
    if (const Descriptor* phase = settings.object("phase")) {
        // Phase is in document pixels, clamped to ±1e6 so that the rounding and the offsets below
        // stay in range.
        phaseX = std::clamp(number(*phase, "Hrzn", 0), -1e6, 1e6);
        phaseY = std::clamp(number(*phase, "Vrtc", 0), -1e6, 1e6);
    }
    const double scale = std::clamp(number(settings, "Scl ", 100), 1.0, 10000.0) / 100.0;
    const double angle = std::fmod(number(settings, "Angl", 0), 360.0);
    // The phase is added to the caller's origin; MakeFillPaint passes none, so fills tile from the
    // document's top left corner.
    return std::make_unique<PatternPaint>(std::move(pattern), scale, angle, originX + phaseX,
                                          originY + phaseY, document.width);
}

// Chooses the paint by the fill's key. A gradient or pattern key without settings falls through to
// the final throw.
std::unique_ptr<FillPaint> MakeFillPaint(const Layer& layer, const LayerList& layers,
                                         const PsdDocument& document) {
    if (!layer.fill) {
        throw FormatError{"The layer has no fill."};
    }
    const LayerFill& fill = *layer.fill;
    // Key 0 gives a paint with zeroed colour samples and alpha 0, so nothing shows under the
    // stroke.
    if (fill.key == 0) {
        // A shape's stroke drawn as a layer of its own: nothing under it.
        return std::make_unique<SolidPaint>(std::vector<float>(size_t(document.colorChannels())),
                                            document.width, 0.f);
    }
    if (fill.key == Key("SoCo")) {
        return std::make_unique<SolidPaint>(fill.color, document.width);
    }
    // Algn is taken as true when absent, fitting the gradient to the layer's box; false fits it to
    // the canvas.
    if (fill.key == Key("GdFl") && fill.settings) {
        return MakeGradientPaint(
            *fill.settings, BoxOf(layer, document, fill.settings->boolean("Algn").value_or(true)),
            document);
    }
    if (fill.key == Key("PtFl") && fill.settings) {
        return MakePatternPaint(*fill.settings, layers, document);
    }
    // Any other key, including an unknown one, throws rather than drawing nothing.
    throw FormatError{"The layer's fill is of a kind not drawn."};
}

}  // namespace engine
