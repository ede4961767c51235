// Outer glow and inner glow: the layer's coverage (for an inner glow, what
// lies outside it) blurred over the glow's size and laid in its colour,
// outside the layer's pixels or inside them.
#include "EffectRows.h"

#include "Blur.h"
#include "Distance.h"

#include <algorithm>

namespace engine::effects {

namespace {

class GlowRows : public EffectRows {
public:
    GlowRows(const LayerEffect& effect, size_t from, size_t to)
        : EffectRows(effect.kind == LayerEffect::Kind::OuterGlow ? EffectPart::Place::Below
                                                                 : EffectPart::Place::Inside),
          inner_(effect.kind == LayerEffect::Kind::InnerGlow),
          effect_(effect),
          from_(from),
          to_(to),
          // As a shadow's: the spread (choke) grows the shape, the rest blurs.
          spreader_(from, to, effect.size * effect.spread, inner_),
          blur_(from, to, effect.size * (1.0 - effect.spread), inner_ ? 1.f : 0.f) {}

    int64_t ahead() const override { return blur_.reach() + spreader_.delay(); }

    void start(int64_t fedAhead) override {
        rows_.assign(size_t(std::max<int64_t>(1, fedAhead - ahead() + 1)),
                     std::vector<float>(to_, inner_ ? 1.f : 0.f));
    }

    void feed(int64_t s, const float* coverage) override {
        const float* blurred = blur_.push(spreader_.push(s, coverage));
        std::vector<float>& into = rows_[Slot(s - ahead())];
        std::copy(blurred + from_, blurred + to_, into.begin() + std::ptrdiff_t(from_));
    }

    void draw(int64_t y, const CoverageWindow&, float* alpha) override {
        const float* glow = rows_[Slot(y)].data();
        const float opacity = effect_.opacity;
        const float range = float(effect_.range);
        for (size_t x = from_; x < to_; ++x) {
            float v = glow[x];
            // The range is the part of the blur's ramp the glow fades over:
            // from the edge out (or in) for a glow from the edges, towards
            // the middle for one from the centre.
            if (inner_ && effect_.fromCenter) {
                v = std::max(0.f, (1.f - v - (1.f - range)) / range);
            } else {
                v = std::min(1.f, v / range);
            }
            // An outer glow lies outside the layer's pixels only.
            alpha[x] = opacity * v;
        }
    }

private:
    size_t Slot(int64_t t) const {
        const int64_t n = int64_t(rows_.size());
        return size_t(((t % n) + n) % n);
    }

    bool inner_;
    LayerEffect effect_;
    size_t from_, to_;
    Spreader spreader_;
    BlurRows blur_;
    std::vector<std::vector<float>> rows_;  // blurred rows, until drawn
};

}  // namespace

std::unique_ptr<EffectRows> MakeGlow(const LayerEffect& effect, const Layer&, size_t from,
                                     size_t to) {
    return std::make_unique<GlowRows>(effect, from, to);
}

std::string WhyNotGlow(const LayerEffect& effect) {
    if (effect.paint == LayerEffect::Paint::Gradient) {
        return "with a gradient";
    }
    if (effect.color.empty()) {
        return "with a colour in another colour model";
    }
    if (!effect.linearContour) {
        return "with a contour";
    }
    if (effect.noise > 0) {
        return "with noise";
    }
    if (effect.precise) {
        return "of the precise technique";
    }
    return {};
}

}  // namespace engine::effects
