// The feather's streamed Gaussian: gather a grid row (block means; a block
// is one pixel for narrow radii), blur it across, keep the last few such rows
// in a ring and blur down the ring; read rows back between grid points.
#include "Feather.h"

#include <algorithm>
#include <cmath>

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
    plane_.resize(size_t(planeWidth));
    sums_.resize(size_t(gridWidth_ + 2 * reach_));
    ring_.resize(kernel_.size() * size_t(gridWidth_));
    blurred_[0].resize(size_t(gridWidth_));
    blurred_[1].resize(size_t(gridWidth_));
}

void Feather::readGridRow() {
    const int64_t planeWidth = int64_t(plane_.size());
    const int64_t rows = std::min(block_, planeRows_ - gridRead_ * block_);
    // The grid row lies reach_ into sums_, its end values repeated on
    // either side, so that the blur across needs no test at the ends.
    float* sums = &sums_[size_t(reach_)];
    std::fill(sums_.begin(), sums_.end(), 0.0f);
    for (int64_t r = 0; r < rows; ++r) {
        source_(plane_.data());
        if (block_ == 1) {
            for (int64_t x = 0; x < planeWidth; ++x) {
                sums[x] += plane_[size_t(x)];
            }
        } else {
            for (int64_t x = 0; x < planeWidth; ++x) {
                sums[x / block_] += plane_[size_t(x)];
            }
        }
    }
    for (int64_t i = 0; i < gridWidth_; ++i) {
        const int64_t columns = std::min(planeWidth, (i + 1) * block_) - i * block_;
        sums[i] = columns * rows > 0 ? sums[i] / float(columns * rows) : 0.0f;
    }
    std::fill(sums_.begin(), sums_.begin() + reach_, sums[0]);
    std::fill(sums + gridWidth_, sums + gridWidth_ + reach_, sums[gridWidth_ - 1]);
    const int64_t taps = int64_t(kernel_.size());
    float* out = &ring_[size_t(gridRead_ % taps) * size_t(gridWidth_)];
    std::fill(out, out + gridWidth_, 0.0f);
    for (int64_t k = 0; k < taps; ++k) {
        const float tap = kernel_[size_t(k)];
        const float* in = sums_.data() + k;
        for (int64_t i = 0; i < gridWidth_; ++i) {
            out[i] += tap * in[i];
        }
    }
    ++gridRead_;
}

void Feather::skipGridRow() {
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
    std::fill(row.begin(), row.end(), 0.0f);
    for (int64_t k = 0; k < taps; ++k) {
        const int64_t from = std::clamp(j - reach_ + k, int64_t(0), gridRows_ - 1);
        const float* in = &ring_[size_t(from % taps) * size_t(gridWidth_)];
        const float tap = kernel_[size_t(k)];
        for (int64_t i = 0; i < gridWidth_; ++i) {
            row[size_t(i)] += tap * in[i];
        }
    }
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
