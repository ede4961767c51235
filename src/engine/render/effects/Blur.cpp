#include "Blur.h"

#include <algorithm>
#include <cmath>

namespace engine::effects {

namespace {

constexpr float kSteps = 65535.f;

uint16_t Step(float v) {
    return uint16_t(std::clamp(v, 0.f, 1.f) * kSteps + 0.5f);
}

}  // namespace

BlurRows::BlurRows(size_t from, size_t to, double size, float background)
    : from_(from), to_(std::max(from, to)), background_(background) {
    // Three boxes whose radii add up to the size: the blur then ends where
    // Photoshop's does, `size` pixels from the edge.
    const int total = int(std::lround(std::max(0.0, size)));
    for (int i = 0; i < 3; ++i) {
        radii_[i] = total / 3 + (i < total % 3 ? 1 : 0);
    }
    reach_ = total;
    const size_t width = to_;
    line_.assign(width, background);
    spare_.assign(width, background);
    // The boxes' rows hold only the blurred columns: a narrow layer on a
    // wide document costs its own width, times the rows of its size.
    const size_t span = to_ - from_;
    steps_.assign(span, Step(background));
    result_.assign(width, background);
    for (int i = 0; i < 3; ++i) {
        Box& box = boxes_[i];
        box.radius = radii_[i];
        box.rows.assign(size_t(2 * box.radius + 1), std::vector<uint16_t>(span, Step(background)));
        box.sum.assign(span, int32_t(Step(background)) * (2 * box.radius + 1));
        box.out.assign(span, Step(background));
    }
}

// A box of the radius across columns [from_, to_), the background beyond
// them: differences of running sums, the margins' loops apart from the
// row's so that no loop tests where it is.
void BlurRows::across(const float* in, float* out, int radius) {
    if (radius == 0) {
        std::copy(in + from_, in + to_, out + from_);
        return;
    }
    const size_t n = to_ - from_;
    const size_t r = size_t(radius);
    sums_.resize(n + 2 * r + 1);
    double sum = 0;
    sums_[0] = 0;
    size_t k = 1;
    for (size_t i = 0; i < r; ++i, ++k) {
        sum += double(background_);
        sums_[k] = sum;
    }
    for (size_t x = from_; x < to_; ++x, ++k) {
        sum += double(in[x]);
        sums_[k] = sum;
    }
    for (size_t i = 0; i < r; ++i, ++k) {
        sum += double(background_);
        sums_[k] = sum;
    }
    const double scale = 1.0 / double(2 * r + 1);
    float* into = out + from_;
    const double* ahead = sums_.data() + 2 * r + 1;
    const double* behind = sums_.data();
    for (size_t i = 0; i < n; ++i) {
        into[i] = float((ahead[i] - behind[i]) * scale);
    }
}

const float* BlurRows::push(const float* row) {
    // Across the row first: blurring is separable, and each box's rows are
    // then rows already blurred across. A row of background alone (most of
    // those a shadow's reach adds) stays so.
    const bool plain =
        std::all_of(row + from_, row + to_, [this](float v) { return v == background_; });
    if (plain) {
        std::fill(line_.begin() + std::ptrdiff_t(from_), line_.begin() + std::ptrdiff_t(to_),
                  background_);
    } else {
        across(row, line_.data(), radii_[0]);
        across(line_.data(), spare_.data(), radii_[1]);
        across(spare_.data(), line_.data(), radii_[2]);
    }
    for (size_t x = from_, i = 0; x < to_; ++x, ++i) {
        steps_[i] = Step(line_[x]);
    }
    const uint16_t* in = steps_.data();
    const size_t span = to_ - from_;
    for (Box& box : boxes_) {
        std::vector<uint16_t>& oldest = box.rows[box.oldest];
        const float scale = 1.f / float(box.rows.size());
        for (size_t i = 0; i < span; ++i) {
            box.sum[i] += int32_t(in[i]) - int32_t(oldest[i]);
            oldest[i] = in[i];
            box.out[i] = uint16_t(float(box.sum[i]) * scale + 0.5f);
        }
        box.oldest = (box.oldest + 1) % box.rows.size();
        in = box.out.data();
    }
    for (size_t x = from_, i = 0; x < to_; ++x, ++i) {
        result_[x] = float(in[i]) * (1.f / kSteps);
    }
    return result_.data();
}

}  // namespace engine::effects
