// Stroke: a band of the effect's colour along the edge of the layer's
// pixels, outside it, inside it, or centred on it. The band's edge lies at
// the stroke's width from the shape's edge (EdgeDistance: straight-line
// distance, so outside corners come out round), a pixel's coverage of it
// the part of the pixel within the width.
#include "EffectRows.h"

#include "Distance.h"

#include <algorithm>
#include <cmath>

namespace engine::effects {

namespace {

class StrokeRows : public EffectRows {
public:
    StrokeRows(const LayerEffect& effect, size_t from, size_t to)
        : EffectRows(effect.position == LayerEffect::Position::Inside ? EffectPart::Place::Inside
                                                                      : EffectPart::Place::Above),
          effect_(effect),
          from_(from),
          to_(to),
          width_(float(effect.position == LayerEffect::Position::Center ? effect.size / 2
                                                                        : effect.size)),
          outward_(from, to, double(width_), true),
          inward_(from, to, double(width_), false) {
        outside_.assign(to, 0.f);
        inside_.assign(to, 0.f);
    }

    int64_t ahead() const override { return outward_.reach(); }
    int64_t behind() const override { return outward_.reach(); }

    void start(int64_t fedAhead) override {
        // Row y is drawn once rows to y + fedAhead are fed.
        outward_.start(fedAhead - outward_.reach() + 1);
        inward_.start(fedAhead - inward_.reach() + 1);
    }

    void feed(int64_t s, const float* coverage) override {
        if (effect_.position != LayerEffect::Position::Inside) {
            outward_.feed(s, coverage);
        }
        if (effect_.position != LayerEffect::Position::Outside) {
            inward_.feed(s, coverage);
        }
    }

    void draw(int64_t y, const CoverageWindow& window, float* alpha) override {
        const float* coverage = window.row(y);
        const bool out = effect_.position != LayerEffect::Position::Inside;
        const bool in = effect_.position != LayerEffect::Position::Outside;
        if (out) {
            outward_.row(y, window, outside_.data());
        }
        if (in) {
            inward_.row(y, window, inside_.data());
        }
        const float opacity = effect_.opacity;
        for (size_t x = from_; x < to_; ++x) {
            const float a = coverage[x];
            const float outer = out ? Cover(outside_[x]) * (1.f - a) : 0.f;
            float inner = in ? Cover(inside_[x]) : 0.f;
            // Laid above the content, the inside half of a centred stroke
            // takes the content's coverage; an inside stroke alone is laid
            // inside the content, which takes it.
            if (out && in) {
                inner *= a;
            }
            alpha[x] = opacity * (outer + inner);
        }
    }

private:
    // How much of a pixel whose centre lies `distance` from the edge is
    // within the stroke's width.
    float Cover(float distance) const { return std::clamp(width_ + 0.5f - distance, 0.f, 1.f); }

    LayerEffect effect_;
    size_t from_, to_;
    float width_;
    EdgeDistance outward_, inward_;
    std::vector<float> outside_, inside_;
};

}  // namespace

std::unique_ptr<EffectRows> MakeStroke(const LayerEffect& effect, const Layer&, size_t from,
                                       size_t to) {
    return std::make_unique<StrokeRows>(effect, from, to);
}

std::string WhyNotStroke(const LayerEffect& effect) {
    if (effect.paint == LayerEffect::Paint::Color && effect.color.empty()) {
        return "with a colour in another colour model";
    }
    return {};
}

}  // namespace engine::effects
