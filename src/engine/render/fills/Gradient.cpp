// Gradient tables and styles. Descriptor keys as Adobe's public format
// description names them; the curves between stops are fitted to what
// Photoshop stored in the pixels of real gradient layers (noted where so).
#include "Gradient.h"

#include "LayerBlocks.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace engine {

namespace {

constexpr double kPi = 3.14159265358979323846;

float ToLinear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float FromLinear(float v) {
    v = std::clamp(v, 0.f, 1.f);
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.f / 2.4f) - 0.055f;
}

// The space colours are mixed in, and back. Perceptual mixing is Oklab's
// for RGB (its lightness, a cube root of light, for other modes): psd2svg's
// perceptual three-colour gradient matches it within 0.1 of a level, eased
// as classic gradients are; its smooth one (Photoshop's "Smoo") matches
// Oklab too, eased less (below).
class MixSpace {
public:
    MixSpace(GradientMethod method, ColorMode mode, size_t channels)
        : method_(method), oklab_(mode == ColorMode::RGB && channels == 3) {}

    void into(std::vector<float>& v) const {
        if (method_ == GradientMethod::Linear || Perceptual()) {
            for (float& s : v) {
                s = ToLinear(s);
            }
        }
        if (!Perceptual()) {
            return;
        }
        if (oklab_) {
            const float l =
                std::cbrt(0.4122214708f * v[0] + 0.5363325363f * v[1] + 0.0514459929f * v[2]);
            const float m =
                std::cbrt(0.2119034982f * v[0] + 0.6806995451f * v[1] + 0.1073969566f * v[2]);
            const float s =
                std::cbrt(0.0883024619f * v[0] + 0.2817188376f * v[1] + 0.6299787005f * v[2]);
            v[0] = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
            v[1] = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
            v[2] = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
        } else {
            for (float& s : v) {
                s = std::cbrt(s);
            }
        }
    }

    void back(float* v, size_t channels) const {
        if (Perceptual()) {
            if (oklab_) {
                const float l = v[0] + 0.3963377774f * v[1] + 0.2158037573f * v[2];
                const float m = v[0] - 0.1055613458f * v[1] - 0.0638541728f * v[2];
                const float s = v[0] - 0.0894841775f * v[1] - 1.2914855480f * v[2];
                const float l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
                v[0] = 4.0767416621f * l3 - 3.3077115913f * m3 + 0.2309699292f * s3;
                v[1] = -1.2684380046f * l3 + 2.6097574011f * m3 - 0.3413193965f * s3;
                v[2] = -0.0041960863f * l3 - 0.7034186147f * m3 + 1.7076147010f * s3;
            } else {
                for (size_t c = 0; c < channels; ++c) {
                    v[c] = v[c] * v[c] * v[c];
                }
            }
        }
        if (method_ == GradientMethod::Linear || Perceptual()) {
            for (size_t c = 0; c < channels; ++c) {
                v[c] = FromLinear(v[c]);
            }
        }
        for (size_t c = 0; c < channels; ++c) {
            v[c] = std::clamp(v[c], 0.f, 1.f);
        }
    }

private:
    bool Perceptual() const {
        return method_ == GradientMethod::Perceptual || method_ == GradientMethod::Smooth;
    }

    GradientMethod method_;
    bool oklab_;
};

// How far along a segment between two stops (0..1) the mix has gone at u:
// the midpoint moves the half-way mix to it, and the smoothness eases the
// ends. Photoshop's classic gradients at 100 % smoothness stored the mean
// of a straight ramp and smoothstep (fitted on psd2svg's classic
// three-colour gradient, within a level); less smoothness, less easing.
double Mix(double u, double midpoint, double smoothness, GradientMethod method) {
    if (method == GradientMethod::Stripes) {
        return u < 1.0 ? 0.0 : 1.0;
    }
    const double m = std::clamp(midpoint, 0.01, 0.99);
    u = u < m ? 0.5 * u / m : 0.5 + 0.5 * (u - m) / (1.0 - m);
    const double eased = u * u * (3.0 - 2.0 * u);
    // Smooth gradients ease 0.4 of the way classic ones do: psd2svg's black
    // to white one is within 1.1 levels so, 3.9 without easing, 5.6 eased fully.
    const double weight = method == GradientMethod::Smooth ? 0.2 : 0.5;
    return u + weight * smoothness * (eased - u);
}

// The stops' values at t, mixed, into out (values of `size` each).
void Interpolate(const std::vector<GradientStop>& stops, double t, double smoothness,
                 GradientMethod method, size_t size, float* out) {
    if (t <= stops.front().location) {
        std::copy_n(stops.front().value.begin(), size, out);
        return;
    }
    if (t >= stops.back().location) {
        std::copy_n(stops.back().value.begin(), size, out);
        return;
    }
    // The last stop at or before t: of stops at one place, the later wins.
    const auto after = std::upper_bound(
        stops.begin(), stops.end(), t,
        [](double value, const GradientStop& stop) { return value < stop.location; });
    const GradientStop& b = *after;
    const GradientStop& a = *(after - 1);
    const double span = b.location - a.location;
    const double u = span > 0 ? (t - a.location) / span : 1.0;
    // A stop's midpoint is that of the segment that ends at it.
    const float f = float(Mix(u, b.midpoint, smoothness, method));
    for (size_t c = 0; c < size; ++c) {
        out[c] = a.value[c] + (b.value[c] - a.value[c]) * f;
    }
}

void Check(const std::vector<GradientStop>& stops, size_t size, const char* what) {
    if (stops.size() > kMostGradientStops) {
        throw FormatError{std::string("A gradient has more ") + what + " stops than " +
                          std::to_string(kMostGradientStops) + "."};
    }
    for (const GradientStop& stop : stops) {
        if (stop.value.size() != size || !std::isfinite(stop.location) ||
            !std::isfinite(stop.midpoint)) {
            throw FormatError{std::string("A gradient has a ") + what + " stop it cannot read."};
        }
    }
}

void Sort(std::vector<GradientStop>& stops) {
    for (GradientStop& stop : stops) {
        stop.location = std::clamp(stop.location, 0.0, 1.0);
    }
    std::stable_sort(stops.begin(), stops.end(), [](const GradientStop& a, const GradientStop& b) {
        return a.location < b.location;
    });
}

}  // namespace

GradientMethod GradientMethodOf(const std::string& key) {
    if (key == "Smoo") {
        return GradientMethod::Smooth;
    }
    if (key == "Perc") {
        return GradientMethod::Perceptual;
    }
    if (key == "Lnr ") {
        return GradientMethod::Linear;
    }
    if (key == "GIMs") {
        return GradientMethod::Stripes;
    }
    return GradientMethod::Classic;
}

GradientTable::GradientTable(std::vector<GradientStop> colors, std::vector<GradientStop> alphas,
                             double smoothness, GradientMethod method, ColorMode mode,
                             size_t channels)
    : channels_(channels) {
    if (colors.empty()) {
        throw FormatError{"A gradient has no colour stops."};
    }
    Check(colors, channels, "colour");
    Check(alphas, 1, "transparency");
    if (alphas.empty()) {
        alphas.push_back(GradientStop{0, 0.5, {1.f}});
    }
    Sort(colors);
    Sort(alphas);
    const MixSpace space(method, mode, channels);
    for (GradientStop& stop : colors) {
        space.into(stop.value);
    }
    smoothness = std::isfinite(smoothness) ? std::clamp(smoothness, 0.0, 1.0) : 1.0;
    entries_.resize(kSteps * (channels + 1));
    for (size_t i = 0; i < kSteps; ++i) {
        const double t = double(i) / double(kSteps - 1);
        float* entry = &entries_[i * (channels + 1)];
        Interpolate(colors, t, smoothness, method, channels, entry);
        space.back(entry, channels);
        Interpolate(alphas, t, smoothness, method, 1, entry + channels);
        entry[channels] = std::clamp(entry[channels], 0.f, 1.f);
    }
}

GradientTable ReadGradient(const Descriptor& gradient, GradientMethod method,
                           const PsdDocument& document) {
    const std::string form = gradient.enumValue("GrdF").value_or("CstS");
    if (form != "CstS") {
        throw FormatError{"A gradient of noise cannot be drawn yet."};
    }
    const auto* colorList = gradient.list("Clrs");
    if (colorList == nullptr || colorList->empty()) {
        throw FormatError{"A gradient has no colour stops."};
    }
    const size_t channels = size_t(document.colorChannels());
    if (colorList->size() > kMostGradientStops) {
        throw FormatError{"A gradient has more colour stops than " +
                          std::to_string(kMostGradientStops) + "."};
    }
    auto placeOf = [](const Descriptor& stop) {
        return GradientStop{stop.number("Lctn").value_or(DescriptorNumber{}).value / 4096.0,
                            stop.number("Mdpn").value_or(DescriptorNumber{50, 0}).value / 100.0,
                            {}};
    };
    std::vector<GradientStop> colors;
    for (const DescriptorValue& value : *colorList) {
        if (value.type != DescriptorValue::Type::Object) {
            throw FormatError{"A gradient has a colour stop it cannot read."};
        }
        const Descriptor& stop = *value.object;
        GradientStop read = placeOf(stop);
        // Foreground and background stops keep the colour they had too.
        if (const auto color = stop.color("Clr ")) {
            read.value = records::SamplesOf(*color, document);
        }
        if (read.value.size() != channels) {
            throw FormatError{"A gradient has a colour in a model the document has not."};
        }
        colors.push_back(std::move(read));
    }
    std::vector<GradientStop> alphas;
    if (const auto* alphaList = gradient.list("Trns")) {
        if (alphaList->size() > kMostGradientStops) {
            throw FormatError{"A gradient has more transparency stops than " +
                              std::to_string(kMostGradientStops) + "."};
        }
        for (const DescriptorValue& value : *alphaList) {
            if (value.type != DescriptorValue::Type::Object) {
                throw FormatError{"A gradient has a transparency stop it cannot read."};
            }
            GradientStop read = placeOf(*value.object);
            read.value = {float(
                value.object->number("Opct").value_or(DescriptorNumber{100, 0}).value / 100.0)};
            alphas.push_back(std::move(read));
        }
    }
    const double smoothness = gradient.number("Intr").value_or(DescriptorNumber{4096, 0}).value;
    return GradientTable(std::move(colors), std::move(alphas), smoothness / 4096.0, method,
                         document.mode, channels);
}

namespace {

// Where Photoshop puts a gradient, as fitted to the pixels of real gradient
// fills of every style (psd-tools' gradient-styles.psd, within a level or
// two of 255 on 13 of its 15 layers): the gradient's line runs through the
// box's centre at the angle, out to where it leaves the box (the scale
// times that); its end is then rounded down to whole pixels, which bends
// the angle a little on small boxes (a 4 by 4 document's 30 degrees drawn
// at 45), and its start mirrors the end. The styles then measure a pixel
// against the vector from the centre to the end.
struct Placement {
    explicit Placement(const GradientShape& shape)
        : style(shape.style), cx(shape.centerX), cy(shape.centerY) {
        const double radians = shape.angle * kPi / 180.0;
        const double c = std::cos(radians);
        const double s = std::sin(radians);
        const double reachX = std::fabs(c) > 1e-9 ? shape.width / std::fabs(c) : HUGE_VAL;
        const double reachY = std::fabs(s) > 1e-9 ? shape.height / std::fabs(s) : HUGE_VAL;
        const double half = std::min(reachX, reachY) / 2;
        vx = std::floor(cx + half * c) - cx;
        vy = std::floor(cy - half * s) - cy;
        if (vx * vx + vy * vy < 0.25) {
            // A box too small to round: the end as it is.
            vx = half * c;
            vy = -half * s;
        }
        length2 = std::max(vx * vx + vy * vy, 1e-9);
        length = std::sqrt(length2);
    }

    double at(double x, double y) const {
        const double dx = x - cx;
        const double dy = y - cy;
        const double along = dx * vx + dy * vy;   // times the length
        const double across = dy * vx - dx * vy;  // clockwise positive, times the length
        switch (style) {
            case GradientStyle::Linear:
                return 0.5 + 0.5 * along / length2;
            case GradientStyle::Reflected:
                return std::fabs(along) / length2;
            case GradientStyle::Radial:
                return std::hypot(dx, dy) / length;
            case GradientStyle::Diamond:
                return (std::fabs(along) + std::fabs(across)) / length2;
            case GradientStyle::Angle: {
                // Clockwise on the screen from the end's direction, all the way round.
                const double turn = std::atan2(across, along) / (2.0 * kPi);
                return turn - std::floor(turn);
            }
        }
        return 0;
    }

    GradientStyle style;
    double cx, cy;
    double vx = 0, vy = 0;  // from the centre to the end
    double length = 1, length2 = 1;
};

}  // namespace

double GradientPosition(const GradientShape& shape, double x, double y) {
    return Placement(shape).at(x, y);
}

// Photoshop places a pixel at its top left corner, not its centre: a
// vertical ramp over 32 rows stored 0 in its first row and 128 in its 17th
// (psd-tools' layers/gradient-fill.psd), which centres would shift by half a row.
void GradientPositions(const GradientShape& shape, uint32_t y, size_t width, float* out) {
    const Placement p(shape);
    const double dy = double(y) - p.cy;
    // The styles a full canvas is commonly filled with, without a square
    // root or a branch a pixel that need not be there.
    switch (p.style) {
        case GradientStyle::Linear: {
            const double base = 0.5 + 0.5 * (dy * p.vy - p.cx * p.vx) / p.length2;
            const double step = 0.5 * p.vx / p.length2;
            for (size_t x = 0; x < width; ++x) {
                out[x] = float(base + step * double(x));
            }
            return;
        }
        case GradientStyle::Radial: {
            const float inverse = float(1.0 / p.length);
            const float dy2 = float(dy * dy);
            const float cx = float(p.cx);
            for (size_t x = 0; x < width; ++x) {
                const float dx = float(x) - cx;
                out[x] = std::sqrt(dx * dx + dy2) * inverse;
            }
            return;
        }
        default:
            for (size_t x = 0; x < width; ++x) {
                out[x] = float(p.at(double(x), double(y)));
            }
    }
}

}  // namespace engine
