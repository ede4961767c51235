// Drop shadow and inner shadow: the layer's coverage (for an inner shadow,
// what lies outside it) blurred, moved away from the light by the distance,
// and laid in the effect's colour.
//
// Real files: the light's angle runs counter-clockwise from the right and
// the shadow falls the other way; the offset is whole pixels.
#include "EffectRows.h"

#include "Blur.h"
#include "Distance.h"

#include <algorithm>
#include <cmath>

namespace engine::effects {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The blurred rows of a shape, shifted by whole pixels and held until the
// rows they fall on are drawn.
class ShiftedBlur {
public:
    // delay: rows the shape's rows come late by (a spread's).
    ShiftedBlur(size_t from, size_t to, double size, double angle, double distance,
                float background, int64_t delay)
        : blur_(from, to, size, background),
          from_(from),
          to_(to),
          background_(background),
          delay_(delay) {
        const double radians = angle * kPi / 180.0;
        dx_ = -int64_t(std::lround(std::cos(radians) * distance));
        dy_ = int64_t(std::lround(std::sin(radians) * distance));
        back_.assign(to, background);
    }

    // Rows past y that row y needs: the blur's reach, less the rows the
    // shift brings down.
    int64_t ahead() const { return std::max<int64_t>(0, blur_.reach() + delay_ - dy_); }

    void start(int64_t fedAhead) {
        // Produced rows run to y + fedAhead - delay - reach; row y takes y - dy.
        const int64_t held = std::max<int64_t>(1, fedAhead - delay_ - blur_.reach() + dy_ + 1);
        rows_.assign(size_t(held), std::vector<float>(to_, background_));
    }

    // Row s of the shape (s counted after the delay).
    void feed(int64_t s, const float* shape) {
        const float* blurred = blur_.push(shape);
        const int64_t t = s - blur_.reach();
        std::vector<float>& into = rows_[Slot(t)];
        std::copy(blurred + from_, blurred + to_, into.begin() + std::ptrdiff_t(from_));
        if (!any_) {
            first_ = t;
            any_ = true;
        }
        last_ = t;
    }

    // The blurred shape at column x of row y, shifted.
    const float* rowFor(int64_t y) const {
        const int64_t t = y - dy_;
        if (!any_ || t < first_ || t > last_ || t <= last_ - int64_t(rows_.size())) {
            return back_.data();
        }
        return rows_[Slot(t)].data();
    }
    int64_t dx() const { return dx_; }

private:
    size_t Slot(int64_t t) const {
        const int64_t n = int64_t(rows_.size());
        return size_t(((t % n) + n) % n);
    }

    BlurRows blur_;
    size_t from_, to_;
    float background_;
    int64_t delay_;
    int64_t dx_ = 0, dy_ = 0;
    std::vector<std::vector<float>> rows_;
    std::vector<float> back_;
    bool any_ = false;
    int64_t first_ = 0, last_ = 0;
};

class ShadowRows : public EffectRows {
public:
    ShadowRows(const LayerEffect& effect, const Layer& layer, size_t from, size_t to)
        : EffectRows(effect.kind == LayerEffect::Kind::DropShadow ? EffectPart::Place::Below
                                                                  : EffectPart::Place::Inside),
          inner_(effect.kind == LayerEffect::Kind::InnerShadow),
          effect_(effect),
          fill_(float(layer.fillOpacity) / 255.f),
          from_(from),
          to_(to),
          // Photoshop's spread (choke) grows the shape by that part of the
          // size and blurs it over the rest: at 100% the shadow is hard.
          spreader_(from, to, effect.size * effect.spread, inner_),
          shifted_(from, to, effect.size * (1.0 - effect.spread), effect.angle, effect.distance,
                   inner_ ? 1.f : 0.f, spreader_.delay()) {}

    int64_t ahead() const override { return shifted_.ahead(); }
    void start(int64_t fedAhead) override { shifted_.start(fedAhead); }

    void feed(int64_t s, const float* coverage) override {
        shifted_.feed(s - spreader_.delay(), spreader_.push(s, coverage));
    }

    void draw(int64_t y, const CoverageWindow& window, float* alpha) override {
        const float* shadow = shifted_.rowFor(y);
        const float* coverage = window.row(y);
        const int64_t dx = shifted_.dx();
        const float background = inner_ ? 1.f : 0.f;
        const float opacity = effect_.opacity;
        // "Layer knocks out drop shadow": none of it under the layer's own
        // pixels, as far as the fill opacity lets them show through. At full
        // fill the content covers it as it would, so Photoshop's composites
        // show (taking it out again under the edges makes them too light).
        const float knock = !inner_ && effect_.knocksOut ? 1.f - fill_ : 0.f;
        for (size_t x = from_; x < to_; ++x) {
            const int64_t at = int64_t(x) - dx;
            const float v = at >= int64_t(from_) && at < int64_t(to_) ? shadow[at] : background;
            float a = opacity * v;
            a *= 1.f - knock * coverage[x];
            alpha[x] = a;
        }
    }

private:
    bool inner_;
    LayerEffect effect_;
    float fill_;
    size_t from_, to_;
    Spreader spreader_;
    ShiftedBlur shifted_;
};

}  // namespace

std::unique_ptr<EffectRows> MakeShadow(const LayerEffect& effect, const Layer& layer, size_t from,
                                       size_t to) {
    return std::make_unique<ShadowRows>(effect, layer, from, to);
}

std::string WhyNotShadow(const LayerEffect& effect) {
    if (effect.color.empty()) {
        return "with a colour in another colour model";
    }
    if (!effect.linearContour) {
        return "with a contour";
    }
    if (effect.noise > 0) {
        return "with noise";
    }
    return {};
}

}  // namespace engine::effects
