// Mask rows. Without a feather a document row is made straight from the
// stored row; with one, the feather reads rows of the mask's whole plane
// (reaching margin() beyond the document, where the default colour or the
// rectangle's own rows lie) and blurs them. Inversion and density are
// applied last: both are affine, so they commute with the blur.
#include "MaskRows.h"

#include "LayerChannelRows.h"

#include "PsdDocument.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

float Density(double density) {
    return std::isfinite(density) ? float(std::clamp(density, 0.0, 1.0)) : 1.0f;
}

// The mask with every point moved by `shift` each way and scaled by
// `scale`: the path in the coordinates of a feather's grid.
VectorMask Scaled(const VectorMask& mask, int64_t shift, double scale) {
    VectorMask scaled = mask;
    auto move = [shift, scale](PathPoint& p) {
        p.x = (p.x + double(shift)) * scale;
        p.y = (p.y + double(shift)) * scale;
    };
    for (SubPath& path : scaled.paths) {
        for (PathKnot& knot : path.knots) {
            move(knot.before);
            move(knot.anchor);
            move(knot.after);
        }
    }
    return scaled;
}

bool Feathered(double feather) {
    return std::isfinite(feather) && feather > 0;
}

}  // namespace

void MaskValues(const uint8_t* stored, int depth, int64_t count, float* values) {
    SamplesToFloats(stored, size_t(count), depth, values, 1);
    if (depth == 32) {
        // A mask holds 0 to 1 whatever a 32-bit channel may.
        for (int64_t i = 0; i < count; ++i) {
            values[i] = std::clamp(values[i], 0.0f, 1.0f);
        }
    }
}

MaskRows::MaskRows(const RasterMask& mask, int depth, const LayerRect& /*layer*/, uint32_t width,
                   uint32_t height, std::function<void(uint8_t*)> nextMaskRow)
    : mask_(mask), depth_(depth), width_(width), nextMaskRow_(std::move(nextMaskRow)) {
    if (mask_.disabled) {
        return;
    }
    if (mask_.rect.width() > kMaxRectWidth) {
        throw FormatError{"The layer mask is wider than we read"};
    }
    const float outside = mask_.defaultColor >= 128 ? 1.0f : 0.0f;
    // A rectangle that lies wholly beyond what the rows (and a feather's
    // reach) see leaves the mask its default colour everywhere: no row of
    // it is read, nothing blurred.
    const LayerRect& r = mask_.rect;
    const int64_t margin = Feathered(mask_.feather) ? Feather::MarginFor(mask_.feather) : 0;
    if (r.width() == 0 || r.height() == 0 || r.right <= -margin || r.bottom <= -margin ||
        r.left >= int64_t(width) + margin || r.top >= int64_t(height) + margin) {
        uniform_ = true;
        value_ = Feathered(mask_.feather) ? Feather::Uniform(mask_.feather, outside) : outside;
        return;
    }
    const int bytes = depth == 16 ? 2 : depth == 32 ? 4 : 1;
    stored_.resize(size_t(mask_.rect.width()) * size_t(bytes));
    if (Feathered(mask_.feather)) {
        feather_ = std::make_unique<Feather>(mask_.feather, width, height,
                                             [this](float* out) { planeRow(out); });
        margin_ = feather_->margin();
        feather_->setContent(r.left, r.top, r.right, r.bottom, outside);
        fillFrom_ = feather_->columnsFrom();
        fillTo_ = feather_->columnsTo();
    } else {
        fillTo_ = width;
    }
    planeY_ = -margin_;
}

// One row of the mask's plane from x = -margin_ over width_ + 2 * margin_;
// nullptr passes over it.
void MaskRows::planeRow(float* out) {
    const int64_t y = planeY_++;
    if (out == nullptr) {
        return;  // its stored row is passed over when a later row is read
    }
    const float outside = mask_.defaultColor >= 128 ? 1.0f : 0.0f;
    std::fill(out + fillFrom_, out + fillTo_, outside);
    const LayerRect& r = mask_.rect;
    if (y < r.top || y >= r.bottom || r.width() == 0) {
        return;
    }
    // Rows of the rectangle above this one were never needed; they are read
    // and passed over, as the channel hands them out only in order.
    const int64_t wanted = y - r.top;
    for (; storedRead_ < wanted; ++storedRead_) {
        nextMaskRow_(nullptr);
    }
    if (storedRead_ == wanted) {
        nextMaskRow_(stored_.data());
        ++storedRead_;
    }
    const int64_t from = std::max<int64_t>(r.left, fillFrom_ - margin_);
    const int64_t to = std::min<int64_t>(r.right, fillTo_ - margin_);
    if (from >= to) {
        return;
    }
    const int bytes = depth_ == 16 ? 2 : depth_ == 32 ? 4 : 1;
    MaskValues(stored_.data() + size_t(from - r.left) * size_t(bytes), depth_, to - from,
               out + (from + margin_));
}

void MaskRows::row(uint32_t /*y*/, float* coverage) {
    if (mask_.disabled) {
        std::fill(coverage, coverage + width_, 1.0f);
        return;
    }
    if (uniform_) {
        std::fill(coverage, coverage + width_, value_);
    } else if (feather_) {
        feather_->next(coverage);
    } else {
        planeRow(coverage);
    }
    const float density = Density(mask_.density);
    for (uint32_t x = 0; x < width_; ++x) {
        const float m = mask_.inverted ? 1 - coverage[x] : coverage[x];
        coverage[x] = MaskCoverage(m, density);
    }
}

void MaskRows::skip() {
    if (mask_.disabled || uniform_) {
        return;
    }
    if (feather_) {
        feather_->skip();
    } else {
        planeRow(nullptr);
    }
}

VectorMaskRows::VectorMaskRows(const VectorMask& mask, double density, double feather,
                               uint32_t width, uint32_t height)
    : disabled_(mask.disabled), density_(Density(density)), width_(width) {
    if (disabled_) {
        return;
    }
    if (!Feathered(feather)) {
        path_ = std::make_unique<PathRaster>(mask, width, height);
        return;
    }
    // The feather needs the path beyond the document too: draw it over the
    // document and its margin, from the margin's top-left corner.
    const int64_t margin = Feather::MarginFor(feather);
    // The path's rows in order, on the plane or on the feather's grid.
    auto drawn = [this](float* out) {
        if (out != nullptr) {
            path_->row(planeY_, out);
        }
        ++planeY_;
    };
    feather_ = std::make_unique<Feather>(feather, width, height, drawn);
    const int64_t block = Feather::BlockFor(feather);
    if (block > 1) {
        // A wide feather blurs block means, and a path's area over a block
        // is what the path drawn at the block's scale covers of one pixel:
        // draw it there, so that a shape over the whole plane costs the
        // grid's rows, not the plane's.
        path_ = std::make_unique<PathRaster>(Scaled(mask, margin, 1.0 / double(block)),
                                             uint32_t(feather_->gridWidth()),
                                             uint32_t(feather_->gridRows()));
        feather_->setGridSource(drawn);
        return;
    }
    const uint64_t planeWidth = uint64_t(width) + 2 * uint64_t(margin);
    const uint64_t planeHeight = uint64_t(height) + 2 * uint64_t(margin);
    path_ = std::make_unique<PathRaster>(mask, uint32_t(std::min<uint64_t>(planeWidth, UINT32_MAX)),
                                         uint32_t(std::min<uint64_t>(planeHeight, UINT32_MAX)),
                                         -margin, -margin);
    // Rows no line of the path crosses are one value across: only the
    // path's own rows are drawn.
    feather_->setContent(-margin, path_->firstRow() - margin, int64_t(width) + margin,
                         path_->endRow() - margin, path_->outside());
}

void VectorMaskRows::skip() {
    // Without a feather the path is drawn for whichever row is asked.
    if (feather_) {
        feather_->skip();
    }
}

void VectorMaskRows::row(uint32_t y, float* coverage) {
    if (disabled_) {
        std::fill(coverage, coverage + width_, 1.0f);
        return;
    }
    if (feather_) {
        feather_->next(coverage);
    } else {
        path_->row(y, coverage);
    }
    for (uint32_t x = 0; x < width_; ++x) {
        coverage[x] = MaskCoverage(coverage[x], density_);
    }
}

}  // namespace engine
