// Strokes of closed paths, by the distance of each pixel's centre to the
// path flattened into short segments: within half the width of it for a
// centred stroke, within the width and inside (or outside) the path for
// the others. That makes every join round; Photoshop's default miter join
// differs from it only at the outer corners of centred and outer strokes.
#include "Stroke.h"

#include "Descriptor.h"
#include "LayerBlocks.h"
#include "LayerSection.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// A cubic Bezier becomes this many segments: a pixel's worth of error on
// curves of some hundreds of pixels. A straight side stays one.
constexpr int kSegmentsPerCurve = 24;
// More than any shape Photoshop draws; a path claiming more is refused.
constexpr size_t kMostSegments = size_t(1) << 18;

}  // namespace

StrokeRows::StrokeRows(const Layer& layer, const PsdDocument& document)
    : width_(document.width),
      channels_(size_t(document.colorChannels())),
      alone_(layer.fill && layer.fill->key == 0 && layer.clipped) {
    if (!layer.stroke || !layer.vectorMask) {
        throw FormatError{"A stroke has no path."};
    }
    const Descriptor& stroke = *layer.stroke;
    // Dashes and gaps in widths of the line, taken in turn along each
    // sub-path from its first knot.
    if (const auto* dashes = stroke.list("strokeStyleLineDashSet")) {
        if (dashes->size() > 64) {
            throw FormatError{"A stroke has more dashes than any drawn."};
        }
        for (const DescriptorValue& value : *dashes) {
            const bool number = value.type == DescriptorValue::Type::Double ||
                                value.type == DescriptorValue::Type::UnitFloat;
            const double length = number ? value.number : double(value.integer);
            if (!std::isfinite(length) || length < 0 || length > 1e4) {
                throw FormatError{"A stroke's dashes cannot be read."};
            }
            dashes_.push_back(length);
        }
        if (dashes_.size() % 2 == 1) {
            // An odd list repeats, as PostScript's does.
            const std::vector<double> once = dashes_;
            dashes_.insert(dashes_.end(), once.begin(), once.end());
        }
    }
    const Descriptor* content = stroke.object("strokeStyleContent");
    const auto color = content ? content->color("Clr ") : std::nullopt;
    if (color) {
        color_ = records::SamplesOf(*color, document);
    }
    if (color_.size() != channels_) {
        throw FormatError{
            "Strokes of a gradient, a pattern or a colour in another model cannot "
            "be drawn yet."};
    }
    // A width in points is converted at the resolution the stroke states.
    const auto width = stroke.number("strokeStyleLineWidth");
    lineWidth_ = width && std::isfinite(width->value) ? width->value : 1.0;
    if (width && width->unit == records::Key("#Pnt")) {
        const auto resolution = stroke.number("strokeStyleResolution");
        const double dpi = resolution && std::isfinite(resolution->value) ? resolution->value : 72;
        lineWidth_ *= std::clamp(dpi, 1.0, 10000.0) / 72.0;
    }
    lineWidth_ = std::clamp(lineWidth_, 0.0, 1000.0);
    double period = 0;
    for (double& length : dashes_) {
        length *= lineWidth_;
        period += length;
    }
    if (period < 0.5) {
        dashes_.clear();  // no room for a dash: a solid line, as with none
    }
    period_ = period;
    const auto offset = stroke.number("strokeStyleLineDashOffset");
    dashOffset_ = offset && std::isfinite(offset->value) ? offset->value * lineWidth_ : 0.0;
    // Square and round caps reach half the width past a dash's ends; round
    // ones are drawn square.
    const std::string cap = stroke.enumValue("strokeStyleLineCapType").value_or("");
    capReach_ = cap == "strokeStyleButtCap" || cap.empty() ? 0.0 : lineWidth_ / 2;
    const auto opacity = stroke.number("strokeStyleOpacity");
    opacity_ = float(std::clamp(opacity ? opacity->value : 100.0, 0.0, 100.0) / 100.0);
    const std::string alignment =
        stroke.enumValue("strokeStyleLineAlignment").value_or("strokeStyleAlignCenter");
    alignment_ = alignment == "strokeStyleAlignInside"    ? Alignment::Inside
                 : alignment == "strokeStyleAlignOutside" ? Alignment::Outside
                                                          : Alignment::Center;
    const std::string mode = stroke.enumValue("strokeStyleBlendMode").value_or("Nrml");
    if (mode != "Nrml") {
        throw FormatError{"Strokes in a blend mode of their own cannot be drawn yet."};
    }
    for (const SubPath& path : layer.vectorMask->paths) {
        if (path.knots.empty()) {
            continue;
        }
        if (!path.closed) {
            throw FormatError{"Strokes of open paths cannot be drawn yet."};
        }
        const size_t count = path.knots.size();
        double along = 0;  // the length of the sub-path so far
        for (size_t k = 0; k < count; ++k) {
            const PathKnot& a = path.knots[k];
            const PathKnot& b = path.knots[(k + 1) % count];
            const bool straight = a.after.x == a.anchor.x && a.after.y == a.anchor.y &&
                                  b.before.x == b.anchor.x && b.before.y == b.anchor.y;
            const int pieces = straight ? 1 : kSegmentsPerCurve;
            if (segments_.size() + size_t(pieces) > kMostSegments) {
                throw FormatError{"A stroke's path has more points than any drawn."};
            }
            PathPoint last = a.anchor;
            for (int i = 1; i <= pieces; ++i) {
                const double t = double(i) / pieces;
                const double u = 1 - t;
                const PathPoint p{u * u * u * a.anchor.x + 3 * u * u * t * a.after.x +
                                      3 * u * t * t * b.before.x + t * t * t * b.anchor.x,
                                  u * u * u * a.anchor.y + 3 * u * u * t * a.after.y +
                                      3 * u * t * t * b.before.y + t * t * t * b.anchor.y};
                segments_.push_back(Segment{last.x, last.y, p.x, p.y, along});
                along += std::hypot(p.x - last.x, p.y - last.y);
                last = p;
            }
        }
    }
    {
        VectorMask path = *layer.vectorMask;
        path.inverted = false;
        path.disabled = false;
        inside_ = std::make_unique<VectorMaskRows>(path, 1.0, 0.0, document.width, document.height);
        insideRow_.resize(width_);
    }
    distance_.resize(width_);
    along_.resize(width_);
    // Walked top to bottom: a segment joins the rows it can reach, in the
    // order of its top, and leaves them past its bottom.
    std::sort(segments_.begin(), segments_.end(), [](const Segment& a, const Segment& b) {
        return std::min(a.y0, a.y1) < std::min(b.y0, b.y1);
    });
}

StrokeRows::~StrokeRows() = default;

// How much of a pixel whose nearest point on the path lies `along` it a
// dash covers: 1 well inside a dash, 0 well inside a gap, anti-aliased over
// a pixel at a dash's ends.
float StrokeRows::DashCoverage(double along) const {
    double at = std::fmod(along + dashOffset_, period_);
    if (at < 0) {
        at += period_;
    }
    double best = -HUGE_VAL;  // how far inside the nearest dash (negative: outside)
    double start = 0;
    for (size_t i = 0; i + 1 < dashes_.size(); i += 2) {
        const double from = start - capReach_;
        const double to = start + dashes_[i] + capReach_;
        // The dash, and its repeats a period before and after.
        for (const double shift : {-period_, 0.0, period_}) {
            best = std::max(best, std::min(at - (from + shift), (to + shift) - at));
        }
        start += dashes_[i] + dashes_[i + 1];
    }
    return float(std::clamp(best + 0.5, 0.0, 1.0));
}

void StrokeRows::apply(uint32_t y, float* color, float* coverage) {
    for (; next_ < y; ++next_) {
        if (inside_) {
            inside_->skip();
        }
    }
    next_ = y + 1;
    if (inside_) {
        inside_->row(y, insideRow_.data());
    }
    // How far the band reaches from the path, and the distance of each
    // pixel's centre to the path within that reach.
    const double reach = (alignment_ == Alignment::Center ? lineWidth_ / 2 : lineWidth_) + 1.0;
    const double cy = double(y) + 0.5;
    std::fill(distance_.begin(), distance_.end(), HUGE_VAL);
    std::fill(along_.begin(), along_.end(), 0.0);
    for (; joined_ < segments_.size() &&
           std::min(segments_[joined_].y0, segments_[joined_].y1) - reach <= cy;
         ++joined_) {
        active_.push_back(segments_[joined_]);
    }
    active_.erase(
        std::remove_if(active_.begin(), active_.end(),
                       [&](const Segment& s) { return std::max(s.y0, s.y1) + reach < cy; }),
        active_.end());
    for (const Segment& s : active_) {
        const double left = std::max(0.0, std::floor(std::min(s.x0, s.x1) - reach));
        const double right = std::min(double(width_), std::ceil(std::max(s.x0, s.x1) + reach));
        const double dx = s.x1 - s.x0;
        const double dy = s.y1 - s.y0;
        const double length2 = dx * dx + dy * dy;
        for (double x = left; x < right; ++x) {
            const double px = x + 0.5 - s.x0;
            const double py = cy - s.y0;
            const double t = length2 > 0 ? std::clamp((px * dx + py * dy) / length2, 0.0, 1.0) : 0;
            const double d = std::hypot(px - t * dx, py - t * dy);
            double& best = distance_[size_t(x)];
            if (d < best) {
                best = d;
                along_[size_t(x)] = s.along + t * std::sqrt(length2);
            }
        }
    }
    const double band = alignment_ == Alignment::Center ? lineWidth_ / 2 : lineWidth_;
    for (size_t x = 0; x < width_; ++x) {
        if (distance_[x] == HUGE_VAL) {
            continue;
        }
        // The band's share of the pixel, split by the path's edge: the part
        // inside recolours the fill (which already covers it), the part
        // outside adds to it. Laying one over the other would count the
        // pixels of the edge twice.
        float b = float(std::clamp(band - distance_[x] + 0.5, 0.0, 1.0));
        if (!dashes_.empty()) {
            b *= DashCoverage(along_[x]);
        }
        const float p = insideRow_[x];
        const float in = alignment_ == Alignment::Outside ? 0.f : std::min(b, p);
        const float out = alignment_ == Alignment::Inside ? 0.f : std::min(b, 1.f - p);
        if (in <= 0.f && out <= 0.f) {
            continue;
        }
        const float fill = coverage[x];
        // Of the fill's area, the stroke's share; without a fill under it
        // (a stroke drawn on its own) the band inside is the stroke's alone.
        const float share = p > 0.f ? std::min(in / p, 1.f) * opacity_ : 0.f;
        // A stroke drawn on its own and clipped to its shape is the shape's
        // share of the pixel: the clipping scales it by the shape's own.
        const float alone = alone_ && p > 0.f ? std::min(in / p, 1.f) : in;
        const float inside = fill > 0.f ? fill : alone * opacity_;
        const float outside = out * opacity_;
        const float total = inside + outside;
        if (total <= 0.f) {
            continue;
        }
        for (size_t c = 0; c < channels_; ++c) {
            float& v = color[x * channels_ + c];
            const float within = fill > 0.f ? color_[c] * share + v * (1.f - share) : color_[c];
            v = (within * inside + color_[c] * outside) / total;
        }
        coverage[x] = std::min(total, 1.f);
    }
}

}  // namespace engine
