// The feather's streamed Gaussian: gather a grid row (block means; a block
// is one pixel for narrow radii), blur it across, keep the last few such rows
// in a ring and blur down the ring; read rows back between grid points.
#include "Feather.h"

#include "WorkCount.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine {

std::vector<float> GaussianTaps(double sigma, int64_t reach) {
    std::vector<float> taps(size_t(2 * reach + 1), 0.0f);
    if (!(sigma > 1e-6)) {
        taps[size_t(reach)] = 1;
        return taps;
    }
    const double scale = 1.0 / (sigma * std::sqrt(2.0));
    double sum = 0;
    std::vector<double> exact(taps.size());
    for (int64_t k = -reach; k <= reach; ++k) {
        const double v =
            0.5 * (std::erf((double(k) + 0.5) * scale) - std::erf((double(k) - 0.5) * scale));
        exact[size_t(k + reach)] = v;
        sum += v;
    }
    for (size_t i = 0; i < taps.size(); ++i) {
        taps[i] = float(exact[i] / sum);
    }
    return taps;
}

namespace {

// out[i] = the sum over k of taps[k] * rows[k][i], added in the order of k,
// for count values: four at a time in a register where SSE2 is there.
void WeightedSum(const float* const* rows, const float* taps, size_t n, float* out, size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen values at a time in four sums, so that no sum waits on the
    // addition before it.
    for (; i + 16 <= count; i += 16) {
        __m128 sum[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        for (size_t k = 0; k < n; ++k) {
            const __m128 tap = _mm_set1_ps(taps[k]);
            const float* row = rows[k] + i;
            for (size_t q = 0; q < 4; ++q) {
                sum[q] = _mm_add_ps(sum[q], _mm_mul_ps(tap, _mm_loadu_ps(row + 4 * q)));
            }
        }
        for (size_t q = 0; q < 4; ++q) {
            _mm_storeu_ps(out + i + 4 * q, sum[q]);
        }
    }
    for (; i + 4 <= count; i += 4) {
        __m128 sum = _mm_setzero_ps();
        for (size_t k = 0; k < n; ++k) {
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(taps[k]), _mm_loadu_ps(rows[k] + i)));
        }
        _mm_storeu_ps(out + i, sum);
    }
#endif
    for (; i < count; ++i) {
        float sum = 0.0f;
        for (size_t k = 0; k < n; ++k) {
            sum += taps[k] * rows[k][i];
        }
        out[i] = sum;
    }
}

struct Geometry {
    int64_t block;  // pixels per grid point, each way
    double sigma;   // the Gaussian on the grid, in grid steps
    int64_t reach;
    int64_t margin;
};

Geometry GeometryFor(double radius) {
    radius = std::isfinite(radius) ? std::clamp(radius, 0.0, Feather::kMaxRadius) : 0.0;
    Geometry g;
    g.block =
        radius <= Feather::kExactRadius ? 1 : int64_t(std::ceil(radius / Feather::kExactRadius));
    // A block's mean is itself a blur (variance 1/12 of a grid step squared),
    // which the grid's Gaussian leaves out.
    g.sigma = g.block == 1 ? radius : std::sqrt(std::pow(radius / double(g.block), 2) - 1.0 / 12);
    g.reach = int64_t(std::ceil(3 * g.sigma));
    // Reading back between grid points needs a block more on either side.
    g.margin = g.reach * g.block + (g.block > 1 ? 2 * g.block : 0);
    return g;
}

}  // namespace

int64_t Feather::MarginFor(double radius) {
    return GeometryFor(radius).margin;
}

int64_t Feather::BlockFor(double radius) {
    return GeometryFor(radius).block;
}

Feather::Feather(double radius, uint32_t width, uint32_t height, std::function<void(float*)> source)
    : width_(width), source_(std::move(source)) {
    const Geometry g = GeometryFor(radius);
    block_ = g.block;
    reach_ = g.reach;
    margin_ = g.margin;
    const double sigma = g.sigma;
    planeRows_ = int64_t(height) + 2 * margin_;
    const int64_t planeWidth = int64_t(width) + 2 * margin_;
    // At least one grid point each way, even for an empty document and no
    // radius, so that the ends of a grid row always exist.
    gridWidth_ = std::max<int64_t>(1, (planeWidth + block_ - 1) / block_);
    gridRows_ = std::max<int64_t>(1, (planeRows_ + block_ - 1) / block_);
    kernel_ = GaussianTaps(sigma, reach_);
    taken_.resize(kernel_.size());
    plane_.resize(size_t(planeWidth));
    sums_.resize(size_t(gridWidth_ + 2 * reach_));
    ring_.resize(kernel_.size() * size_t(gridWidth_));
    blurred_[0].resize(size_t(gridWidth_));
    blurred_[1].resize(size_t(gridWidth_));
    contentBottom_ = planeRows_;
    columnsTo_ = planeWidth;
}

void Feather::setContent(int64_t left, int64_t top, int64_t right, int64_t bottom, float outside) {
    const int64_t planeWidth = int64_t(plane_.size());
    outside_ = outside;
    contentTop_ = std::clamp(top + margin_, int64_t(0), planeRows_);
    contentBottom_ = std::clamp(bottom + margin_, contentTop_, planeRows_);
    const int64_t from = std::clamp(left + margin_, int64_t(0), planeWidth);
    const int64_t to = std::clamp(right + margin_, from, planeWidth);
    // Whole blocks, so that every grid point adds up its pixels in the
    // order it always does.
    columnsFrom_ = from / block_ * block_;
    columnsTo_ =
        to <= from ? columnsFrom_ : std::min(planeWidth, (to + block_ - 1) / block_ * block_);
}

float Feather::Uniform(double radius, float value) {
    const Geometry g = GeometryFor(radius);
    const std::vector<float> taps = GaussianTaps(g.sigma, g.reach);
    // Across, then down, each sum in the order the blur adds it.
    for (int pass = 0; pass < 2; ++pass) {
        float sum = 0.0f;
        for (const float tap : taps) {
            sum += tap * value;
        }
        value = sum;
    }
    return value;
}

void Feather::readGridRow() {
    // The grid row lies reach_ into sums_, its end values repeated on
    // either side, so that the blur across needs no test at the ends.
    float* sums = &sums_[size_t(reach_)];
    if (gridSource_) {
        gridSource_(sums);
        CountWork();
    } else {
        gatherGridRow(sums);
    }
    std::fill(sums_.begin(), sums_.begin() + reach_, sums[0]);
    std::fill(sums + gridWidth_, sums + gridWidth_ + reach_, sums[gridWidth_ - 1]);
    const int64_t taps = int64_t(kernel_.size());
    float* out = &ring_[size_t(gridRead_ % taps) * size_t(gridWidth_)];
    for (int64_t k = 0; k < taps; ++k) {
        taken_[size_t(k)] = sums_.data() + k;
    }
    WeightedSum(taken_.data(), kernel_.data(), kernel_.size(), out, size_t(gridWidth_));
    ++gridRead_;
    CountWork();
}

void Feather::gatherGridRow(float* sums) {
    const int64_t planeWidth = int64_t(plane_.size());
    const int64_t rows = std::min(block_, planeRows_ - gridRead_ * block_);
    std::fill(sums_.begin(), sums_.end(), 0.0f);
    // Outside the content every pixel is outside_ (0 or 1): a block's sum
    // there is a whole number, the same added at once as one by one.
    const int64_t firstRow = gridRead_ * block_;
    const bool crossed = firstRow < contentBottom_ && firstRow + rows > contentTop_;
    const int64_t from = crossed ? columnsFrom_ : 0;
    const int64_t to = crossed ? columnsTo_ : 0;
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t planeRow = firstRow + r;
        if (planeRow >= contentTop_ && planeRow < contentBottom_) {
            source_(plane_.data());
            CountWork();
        } else {
            source_(nullptr);
            std::fill(plane_.begin() + from, plane_.begin() + to, outside_);
        }
        if (block_ == 1) {
            for (int64_t x = from; x < to; ++x) {
                sums[x] += plane_[size_t(x)];
            }
        } else {
            for (int64_t x = from; x < to; ++x) {
                sums[x / block_] += plane_[size_t(x)];
            }
        }
    }
    if (outside_ != 0.0f) {
        for (int64_t i = 0; i < gridWidth_; ++i) {
            const int64_t left = i * block_;
            if (left >= from && left < to) {
                continue;
            }
            const int64_t columns = std::min(planeWidth, left + block_) - left;
            sums[i] = float(columns * rows) * outside_;
        }
    }
    for (int64_t i = 0; block_ > 1 && i < gridWidth_; ++i) {
        const int64_t columns = std::min(planeWidth, (i + 1) * block_) - i * block_;
        sums[i] = columns * rows > 0 ? sums[i] / float(columns * rows) : 0.0f;
    }
}

void Feather::skipGridRow() {
    if (gridSource_) {
        gridSource_(nullptr);
        ++gridRead_;
        return;
    }
    const int64_t rows = std::min(block_, planeRows_ - gridRead_ * block_);
    for (int64_t r = 0; r < rows; ++r) {
        source_(nullptr);
    }
    ++gridRead_;
}

const float* Feather::blurredGridRow(int64_t j) {
    std::vector<float>& row = blurred_[j & 1];
    if (blurredRow_[j & 1] == j) {
        return row.data();
    }
    while (gridRead_ <= std::min(j + reach_, gridRows_ - 1)) {
        if (gridRead_ < j - reach_) {
            skipGridRow();
        } else {
            readGridRow();
        }
    }
    const int64_t taps = int64_t(kernel_.size());
    for (int64_t k = 0; k < taps; ++k) {
        const int64_t from = std::clamp(j - reach_ + k, int64_t(0), gridRows_ - 1);
        taken_[size_t(k)] = &ring_[size_t(from % taps) * size_t(gridWidth_)];
    }
    WeightedSum(taken_.data(), kernel_.data(), kernel_.size(), row.data(), size_t(gridWidth_));
    blurredRow_[j & 1] = j;
    return row.data();
}

void Feather::next(float* out) {
    const int64_t y = y_++;
    if (block_ == 1) {
        const float* row = blurredGridRow(y + margin_);
        std::copy(row + margin_, row + margin_ + width_, out);
        return;
    }
    // Grid point j stands for the block's centre, (j + 0.5) * block - margin.
    const double b = double(block_);
    const double gy = (double(y) + 0.5 + double(margin_)) / b - 0.5;
    const int64_t j0 = int64_t(std::floor(gy));
    const int64_t j1 = std::min(j0 + 1, gridRows_ - 1);
    const float fy = float(gy - double(j0));
    const float* r0 = blurredGridRow(j0);
    const float* r1 = blurredGridRow(j1);
    for (uint32_t x = 0; x < width_; ++x) {
        const double gx = (double(x) + 0.5 + double(margin_)) / b - 0.5;
        const int64_t i0 = int64_t(std::floor(gx));
        const int64_t i1 = std::min(i0 + 1, gridWidth_ - 1);
        const float fx = float(gx - double(i0));
        const float top = r0[i0] + fx * (r0[i1] - r0[i0]);
        const float bottom = r1[i0] + fx * (r1[i1] - r1[i0]);
        out[x] = top + fy * (bottom - top);
    }
}

}  // namespace engine
