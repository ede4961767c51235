#include "Distance.h"

#include <algorithm>
#include <cmath>

namespace engine::effects {

namespace {

// Discs wider than this are searched in two passes instead.
constexpr int64_t kLargestDisc = 12;

}  // namespace

EdgeDistance::EdgeDistance(size_t from, size_t to, double most)
    : from_(from), to_(std::max(from, to)) {
    reach_ = int64_t(std::ceil(std::max(0.0, most))) + 2;
    if (reach_ <= kLargestDisc) {
        for (int dy = -int(reach_); dy <= int(reach_); ++dy) {
            for (int dx = -int(reach_); dx <= int(reach_); ++dx) {
                const float length = std::sqrt(float(dx * dx + dy * dy));
                if (length <= float(reach_)) {
                    offsets_.push_back({dx, dy, length});
                }
            }
        }
        std::stable_sort(offsets_.begin(), offsets_.end(),
                         [](const Offset& a, const Offset& b) { return a.length < b.length; });
    }
    column_.assign(to_, 0.f);
}

void EdgeDistance::row(int64_t y, const CoverageWindow& window, bool outward,
                       float* distance) const {
    if (offsets_.empty()) {
        far(y, window, outward, distance);
    } else {
        nearby(y, window, outward, distance);
    }
}

// Through a pixel q of coverage a, the edge lies (a - 0.5) past q's centre
// towards the outside: outward, the distance from p is |p - q| + 0.5 - a
// (over pixels with some coverage); inward, |p - q| + a - 0.5 (over pixels
// not wholly covered; beyond the window's columns nothing is).
void EdgeDistance::nearby(int64_t y, const CoverageWindow& window, bool outward,
                          float* distance) const {
    const float none = float(reach_) + 1.f;
    const int64_t from = int64_t(from_), to = int64_t(to_);
    const float* rows[2 * kLargestDisc + 1];
    for (int64_t k = -reach_; k <= reach_; ++k) {
        rows[k + reach_] = window.row(y + k);
    }
    for (int64_t x = from; x < to; ++x) {
        float best = none;
        for (const Offset& offset : offsets_) {
            if (offset.length - 0.5f >= best) {
                break;
            }
            const int64_t qx = x + offset.dx;
            const float a = qx >= from && qx < to ? rows[offset.dy + reach_][qx] : 0.f;
            if (outward ? a > 0.f : a < 1.f) {
                const float d = offset.length + (outward ? 0.5f - a : a - 0.5f);
                best = std::min(best, d);
            }
        }
        distance[x] = best;
    }
}

void EdgeDistance::far(int64_t y, const CoverageWindow& window, bool outward,
                       float* distance) const {
    const float none = float(reach_) + 1.f;
    std::fill(column_.begin(), column_.end(), none);
    for (int64_t k = -reach_; k <= reach_; ++k) {
        const float* row = window.row(y + k);
        const float d = float(std::abs(k));
        for (size_t x = from_; x < to_; ++x) {
            const bool inside = row[x] >= 0.5f;
            if (inside == outward && d < column_[x]) {
                column_[x] = d;
            }
        }
    }
    for (int64_t x = int64_t(from_); x < int64_t(to_); ++x) {
        float best = none * none;
        const int64_t lo = std::max<int64_t>(int64_t(from_) - 1, x - reach_);
        const int64_t hi = std::min<int64_t>(int64_t(to_), x + reach_);
        for (int64_t j = lo; j <= hi; ++j) {
            const float dx = float(j - x);
            float dy = none;
            if (j >= int64_t(from_) && j < int64_t(to_)) {
                dy = column_[size_t(j)];
            } else if (!outward) {
                dy = 0.f;
            }
            best = std::min(best, dx * dx + dy * dy);
        }
        // Whole pixels: the edge lies half a pixel short of the nearest one.
        distance[x] = std::sqrt(best) - 0.5f;
    }
}

}  // namespace engine::effects

namespace engine::effects {

Spreader::Spreader(size_t from, size_t to, double pixels, bool inward)
    : from_(from), to_(std::max(from, to)), pixels_(float(pixels)), inward_(inward) {
    if (pixels > 0) {
        distance_ = std::make_unique<EdgeDistance>(from_, to_, pixels);
        window_ = std::make_unique<CoverageWindow>(from_, to_, 2 * distance_->reach() + 1);
        distances_.assign(to_, 0.f);
    }
    out_.assign(to_, inward ? 1.f : 0.f);
}

const float* Spreader::push(int64_t s, const float* coverage) {
    if (!distance_) {
        for (size_t x = from_; x < to_; ++x) {
            out_[x] = inward_ ? 1.f - coverage[x] : coverage[x];
        }
        return out_.data();
    }
    float* into = window_->push(s);
    std::copy(coverage + from_, coverage + to_, into + from_);
    const int64_t t = s - distance_->reach();
    distance_->row(t, *window_, !inward_, distances_.data());
    const float* own = window_->row(t);
    for (size_t x = from_; x < to_; ++x) {
        const float grown = std::clamp(pixels_ + 0.5f - distances_[x], 0.f, 1.f);
        out_[x] = inward_ ? std::max(1.f - own[x], grown) : std::max(own[x], grown);
    }
    return out_.data();
}

}  // namespace engine::effects
