// Stroke: a band of the effect's colour along the edge of the layer's
// pixels, outside it, inside it, or centred on it. The band's edge lies at
// the stroke's width from the shape's edge, measured as straight-line
// distance (so outside corners come out round), a pixel's coverage of it
// the part of the pixel within the width.
//
// The distance is found in two passes a row: down the columns, the nearest
// row in the window on the far side of the edge; then along the row, the
// nearest of those. The cost per pixel grows with the width, which real
// files keep to a few pixels.
#include "EffectRows.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine::effects {

namespace {

class StrokeRows : public EffectRows {
public:
    StrokeRows(const LayerEffect& effect, size_t from, size_t to)
        : EffectRows(effect.position == LayerEffect::Position::Inside ? EffectPart::Place::Inside
                                                                      : EffectPart::Place::Above),
          effect_(effect),
          from_(from),
          to_(to) {
        const double width =
            effect.position == LayerEffect::Position::Center ? effect.size / 2 : effect.size;
        width_ = float(width);
        reach_ = int64_t(std::ceil(width)) + 1;
        column_.assign(to, 0.f);
        outside_.assign(to, 0.f);
        inside_.assign(to, 0.f);
    }

    int64_t ahead() const override { return reach_; }
    int64_t behind() const override { return reach_; }

    void draw(int64_t y, const CoverageWindow& window, float* alpha) override {
        const float* coverage = window.row(y);
        const bool out = effect_.position != LayerEffect::Position::Inside;
        const bool in = effect_.position != LayerEffect::Position::Outside;
        if (out) {
            Distances(y, window, true, outside_.data());
        }
        if (in) {
            Distances(y, window, false, inside_.data());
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
    // How much of a pixel at the distance (from pixel centre to the nearest
    // pixel centre across the edge) lies within the stroke's width.
    float Cover(float distance) const { return std::clamp(width_ + 1.f - distance, 0.f, 1.f); }

    // For each column of row y, the distance to the nearest pixel inside the
    // shape (toInside) or outside it, within the reach; beyond it, far.
    void Distances(int64_t y, const CoverageWindow& window, bool toInside, float* distance) {
        const float far = float(reach_ + 2);
        std::fill(column_.begin(), column_.end(), far);
        for (int64_t k = -reach_; k <= reach_; ++k) {
            const float* row = window.row(y + k);
            const float d = float(std::abs(k));
            for (size_t x = from_; x < to_; ++x) {
                const bool inside = row[x] >= 0.5f;
                if (inside == toInside && d < column_[x]) {
                    column_[x] = d;
                }
            }
        }
        // Columns outside the window are outside the shape.
        for (int64_t x = int64_t(from_); x < int64_t(to_); ++x) {
            float best = far * far;
            const int64_t lo = std::max<int64_t>(int64_t(from_) - 1, x - reach_);
            const int64_t hi = std::min<int64_t>(int64_t(to_), x + reach_);
            for (int64_t j = lo; j <= hi; ++j) {
                const float dx = float(j - x);
                float dy = far;
                if (j >= int64_t(from_) && j < int64_t(to_)) {
                    dy = column_[size_t(j)];
                } else if (!toInside) {
                    dy = 0.f;
                }
                best = std::min(best, dx * dx + dy * dy);
            }
            distance[x] = std::sqrt(best);
        }
    }

    LayerEffect effect_;
    size_t from_, to_;
    float width_ = 0;
    int64_t reach_ = 1;
    std::vector<float> column_, outside_, inside_;
};

}  // namespace

std::unique_ptr<EffectRows> MakeStroke(const LayerEffect& effect, size_t from, size_t to) {
    return std::make_unique<StrokeRows>(effect, from, to);
}

std::string WhyNotStroke(const LayerEffect& effect) {
    return effect.color.empty() ? "filled with a gradient or a pattern" : std::string();
}

}  // namespace engine::effects
