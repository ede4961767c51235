#include "Distance.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine::effects {

namespace {

// Discs wider than this are measured by the transform instead.
constexpr int64_t kLargestDisc = 12;
constexpr int64_t kNone = std::numeric_limits<int64_t>::min() / 4;

}  // namespace

EdgeDistance::EdgeDistance(size_t from, size_t to, double most, bool outward)
    : from_(from), to_(std::max(from, to)), outward_(outward) {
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
        return;
    }
    const size_t span = to_ - from_;
    last_.assign(span, kNone);
    lagging_.assign(span, kNone);
    next_.assign(size_t(reach_ + 1), std::vector<int64_t>(span, -kNone));
    squared_.assign(span + 2, 0.f);
    envelope_.assign(span + 3, 0.f);
    sites_.assign(span + 2, 0);
    start(1);
}

size_t EdgeDistance::Slot(int64_t t, size_t n) const {
    const int64_t m = int64_t(n);
    return size_t(((t % m) + m) % m);
}

void EdgeDistance::start(int64_t held) {
    if (offsets_.empty()) {
        finished_.assign(size_t(std::max<int64_t>(held, 1)), std::vector<float>(to_, 0.f));
    }
}

void EdgeDistance::feed(int64_t s, const float* coverage) {
    if (!offsets_.empty()) {
        return;
    }
    fed_ = s;
    std::vector<int64_t>& fresh = next_[Slot(s, next_.size())];
    std::fill(fresh.begin(), fresh.end(), -kNone);
    // Each row of a column is told its next far-side row once: the cost is
    // a row's width, whatever the reach.
    for (size_t x = from_, i = 0; x < to_; ++x, ++i) {
        if (!target(coverage[x])) {
            continue;
        }
        for (int64_t t = std::max(last_[i] + 1, s - reach_); t <= s; ++t) {
            next_[Slot(t, next_.size())][i] = s;
        }
        last_[i] = s;
    }
    finish(s - reach_);
}

void EdgeDistance::finish(int64_t y) {
    const std::vector<int64_t>& next = next_[Slot(y, next_.size())];
    const size_t span = to_ - from_;
    const float far = float(reach_ + 1);
    // Down the columns: the nearest far-side row above or below y.
    for (size_t i = 0; i < span; ++i) {
        if (next[i] == y) {
            lagging_[i] = y;
        }
        const int64_t d = std::min(y - lagging_[i], next[i] - y);
        const float g = d > reach_ ? far : float(d);
        squared_[i + 1] = g * g;
    }
    // Beyond the columns lies what is outside the shape: inward, at distance 0.
    const float edge = outward_ ? far * far * 4.f : 0.f;
    squared_[0] = edge;
    squared_[span + 1] = edge;
    // Along the row: the lower envelope of the parabolas (q - x)^2 + f(q).
    const size_t n = span + 2;
    size_t k = 0;
    sites_[0] = 0;
    envelope_[0] = -std::numeric_limits<float>::infinity();
    envelope_[1] = std::numeric_limits<float>::infinity();
    auto meet = [&](int64_t q, int64_t p) {
        return ((squared_[size_t(q)] + float(q * q)) - (squared_[size_t(p)] + float(p * p))) /
               float(2 * (q - p));
    };
    for (size_t q = 1; q < n; ++q) {
        float at = meet(int64_t(q), sites_[k]);
        while (at <= envelope_[k]) {
            --k;
            at = meet(int64_t(q), sites_[k]);
        }
        ++k;
        sites_[k] = int64_t(q);
        envelope_[k] = at;
        envelope_[k + 1] = std::numeric_limits<float>::infinity();
    }
    std::vector<float>& out = finished_[Slot(y, finished_.size())];
    k = 0;
    for (size_t q = 1; q + 1 < n; ++q) {
        while (envelope_[k + 1] < float(q)) {
            ++k;
        }
        const float dx = float(int64_t(q) - sites_[k]);
        // Whole pixels: the edge lies half a pixel short of the nearest one.
        out[from_ + q - 1] = std::sqrt(dx * dx + squared_[size_t(sites_[k])]) - 0.5f;
    }
}

void EdgeDistance::row(int64_t y, const CoverageWindow& window, float* distance) const {
    if (offsets_.empty()) {
        const std::vector<float>& done = finished_[Slot(y, finished_.size())];
        std::copy(done.begin() + std::ptrdiff_t(from_), done.end(), distance + from_);
    } else {
        nearby(y, window, distance);
    }
}

// Through a pixel q of coverage a, the edge lies (a - 0.5) past q's centre
// towards the outside: outward, the distance from p is |p - q| + 0.5 - a
// (over pixels with some coverage); inward, |p - q| + a - 0.5 (over pixels
// not wholly covered; beyond the window's columns nothing is).
void EdgeDistance::nearby(int64_t y, const CoverageWindow& window, float* distance) const {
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
            if (outward_ ? a > 0.f : a < 1.f) {
                const float d = offset.length + (outward_ ? 0.5f - a : a - 0.5f);
                best = std::min(best, d);
            }
        }
        distance[x] = best;
    }
}

Spreader::Spreader(size_t from, size_t to, double pixels, bool inward)
    : from_(from), to_(std::max(from, to)), pixels_(float(pixels)), inward_(inward) {
    if (pixels > 0) {
        distance_ = std::make_unique<EdgeDistance>(from_, to_, pixels, !inward);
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
    distance_->feed(s, coverage);
    const int64_t t = s - distance_->reach();
    distance_->row(t, *window_, distances_.data());
    const float* own = window_->row(t);
    for (size_t x = from_; x < to_; ++x) {
        const float grown = std::clamp(pixels_ + 0.5f - distances_[x], 0.f, 1.f);
        out_[x] = inward_ ? std::max(1.f - own[x], grown) : std::max(own[x], grown);
    }
    return out_.data();
}

}  // namespace engine::effects
