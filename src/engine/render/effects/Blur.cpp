#include "Blur.h"

#include <algorithm>
#include <cmath>

namespace engine::effects {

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
    for (int i = 0; i < 3; ++i) {
        Box& box = boxes_[i];
        box.radius = radii_[i];
        box.rows.assign(size_t(2 * box.radius + 1), std::vector<float>(span, background));
        box.sum.assign(span, double(background) * double(2 * box.radius + 1));
        box.out.assign(width, background);
    }
}

// A box of the radius across columns [from_, to_), the background beyond them.
void BlurRows::across(const float* in, float* out, int radius) const {
    if (radius == 0) {
        std::copy(in + from_, in + to_, out + from_);
        return;
    }
    const int64_t from = int64_t(from_), to = int64_t(to_);
    auto at = [&](int64_t x) { return x < from || x >= to ? background_ : in[x]; };
    double sum = 0;
    for (int64_t x = from - radius; x <= from + radius; ++x) {
        sum += double(at(x));
    }
    const double scale = 1.0 / double(2 * radius + 1);
    for (int64_t x = from; x < to; ++x) {
        out[x] = float(sum * scale);
        sum += double(at(x + radius + 1)) - double(at(x - radius));
    }
}

const float* BlurRows::push(const float* row) {
    // Across the row first: blurring is separable, and each box's rows are
    // then rows already blurred across.
    across(row, line_.data(), radii_[0]);
    across(line_.data(), spare_.data(), radii_[1]);
    across(spare_.data(), line_.data(), radii_[2]);
    const float* in = line_.data();
    for (Box& box : boxes_) {
        std::vector<float>& oldest = box.rows[box.oldest];
        const double scale = 1.0 / double(box.rows.size());
        for (size_t x = from_, i = 0; x < to_; ++x, ++i) {
            box.sum[i] += double(in[x]) - double(oldest[i]);
            oldest[i] = in[x];
            box.out[x] = float(box.sum[i] * scale);
        }
        box.oldest = (box.oldest + 1) % box.rows.size();
        in = box.out.data();
    }
    return in;
}

}  // namespace engine::effects
