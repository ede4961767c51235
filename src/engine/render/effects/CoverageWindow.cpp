/*
 * A ring of the most recent coverage rows, addressed by row number: push(s) hands out row s's slot
 * to be filled, reusing the oldest one, and row() returns a held row, or a row of zeros for any
 * row outside the window.
 */
#include "EffectRows.h"

#include <algorithm>

namespace engine::effects {

CoverageWindow::CoverageWindow(size_t from, size_t to, int64_t rows)
    : from_(from), to_(std::max(from, to)) {
    rows_.assign(size_t(std::max<int64_t>(rows, 1)), std::vector<float>(to_, 0.f));
    empty_.assign(to_, 0.f);
}

float* CoverageWindow::push(int64_t s) {
    if (next_ == first_) {
        first_ = next_ = s;
    }
    next_ = s + 1;
    // Only the last rows_.size() rows stay readable: with 5 slots, after pushing row 12 the window
    // is rows 8 to 12.
    first_ = std::max(first_, next_ - int64_t(rows_.size()));
    // The double remainder keeps negative rows in range: row -3 of 5 slots lands in slot 2.
    const size_t at =
        size_t(((s % int64_t(rows_.size())) + int64_t(rows_.size())) % int64_t(rows_.size()));
    return rows_[at].data();
}

const float* CoverageWindow::row(int64_t s) const {
    if (s < first_ || s >= next_) {
        return empty_.data();
    }
    const size_t at =
        size_t(((s % int64_t(rows_.size())) + int64_t(rows_.size())) % int64_t(rows_.size()));
    return rows_[at].data();
}

}  // namespace engine::effects
