// Drop shadow and inner shadow: the layer's coverage (for an inner shadow,
// what lies outside it) blurred, moved away from the light by the distance,
// and laid in the effect's colour.
//
// Real files: the light's angle runs counter-clockwise from the right and
// the shadow falls the other way; the offset is whole pixels.
#include "EffectRows.h"

#include "Blur.h"

#include <algorithm>
#include <cmath>

namespace engine::effects {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The blurred rows of a shape, shifted by whole pixels and held until the
// rows they fall on are drawn.
class ShiftedBlur {
public:
    ShiftedBlur(size_t from, size_t to, double size, double angle, double distance,
                float background)
        : blur_(from, to, size, background), from_(from), to_(to), background_(background) {
        const double radians = angle * kPi / 180.0;
        dx_ = -int64_t(std::lround(std::cos(radians) * distance));
        dy_ = int64_t(std::lround(std::sin(radians) * distance));
        back_.assign(to, background);
    }

    // Rows past y that row y needs: the blur's reach, less the rows the
    // shift brings down.
    int64_t ahead() const { return std::max<int64_t>(0, blur_.reach() - dy_); }

    void start(int64_t fedAhead) {
        // Produced rows run to y + fedAhead - reach; row y takes y - dy.
        const int64_t held = std::max<int64_t>(1, fedAhead - blur_.reach() + dy_ + 1);
        rows_.assign(size_t(held), std::vector<float>(to_, background_));
    }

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
    int64_t dx_ = 0, dy_ = 0;
    std::vector<std::vector<float>> rows_;
    std::vector<float> back_;
    bool any_ = false;
    int64_t first_ = 0, last_ = 0;
};

// Spread (or choke) hardens the blurred edge: the part of the blur's ramp
// it takes is full.
float Spread(float value, double spread) {
    return spread >= 1.0 ? (value > 0.f ? 1.f : 0.f) : std::min(1.f, value / float(1.0 - spread));
}

class ShadowRows : public EffectRows {
public:
    ShadowRows(const LayerEffect& effect, size_t from, size_t to)
        : EffectRows(effect.kind == LayerEffect::Kind::DropShadow ? EffectPart::Place::Below
                                                                  : EffectPart::Place::Inside),
          inner_(effect.kind == LayerEffect::Kind::InnerShadow),
          effect_(effect),
          from_(from),
          to_(to),
          shifted_(from, to, effect.size, effect.angle, effect.distance, inner_ ? 1.f : 0.f) {
        input_.assign(to, 0.f);
    }

    int64_t ahead() const override { return shifted_.ahead(); }
    void start(int64_t fedAhead) override { shifted_.start(fedAhead); }

    void feed(int64_t s, const float* coverage) override {
        if (inner_) {
            for (size_t x = from_; x < to_; ++x) {
                input_[x] = 1.f - coverage[x];
            }
            shifted_.feed(s, input_.data());
        } else {
            shifted_.feed(s, coverage);
        }
    }

    void draw(int64_t y, const CoverageWindow& window, float* alpha) override {
        const float* shadow = shifted_.rowFor(y);
        const float* coverage = window.row(y);
        const int64_t dx = shifted_.dx();
        const float background = inner_ ? 1.f : 0.f;
        const float opacity = effect_.opacity;
        // "Layer knocks out drop shadow": none of it under the layer's own pixels.
        const bool knock = !inner_ && effect_.knocksOut;
        for (size_t x = from_; x < to_; ++x) {
            const int64_t at = int64_t(x) - dx;
            const float v = at >= int64_t(from_) && at < int64_t(to_) ? shadow[at] : background;
            float a = opacity * Spread(v, effect_.spread);
            if (knock) {
                a *= 1.f - coverage[x];
            }
            alpha[x] = a;
        }
    }

private:
    bool inner_;
    LayerEffect effect_;
    size_t from_, to_;
    ShiftedBlur shifted_;
    std::vector<float> input_;
};

}  // namespace

std::unique_ptr<EffectRows> MakeShadow(const LayerEffect& effect, size_t from, size_t to) {
    return std::make_unique<ShadowRows>(effect, from, to);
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
