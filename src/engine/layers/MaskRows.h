// A layer's masks as document rows of coverage (0 to 1), one row at a time
// from the top: the raster mask from its channel's stored rows, placed at its
// rectangle with its default colour around it, and the vector mask from its
// path; each feathered, inverted and thinned by its density as the mask
// parameters say.
#pragma once

#include "Feather.h"
#include "Layers.h"
#include "PathRaster.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine {

class MaskRows {
public:
    // nextMaskRow fills the next stored row of the mask channel (rect.width()
    // samples of depth bits, big-endian), top to bottom, or passes over it when
    // given nullptr; it is called for the rows in order, never more than
    // rect.height() times. The rectangle is in document pixels whether or not
    // relativeToLayer is set: Photoshop and our reader both store it so. Throws
    // FormatError for a rectangle too wide to hold a row of.
    MaskRows(const RasterMask& mask, int depth, const LayerRect& layer, uint32_t width,
             uint32_t height, std::function<void(uint8_t*)> nextMaskRow);

    // width values; rows in increasing y, each once.
    void row(uint32_t y, float* coverage);
    // Passes over the next row, as cheaply as the feather allows.
    void skip();

    static constexpr int64_t kMaxRectWidth = int64_t(1) << 22;

private:
    void planeRow(float* out);

    RasterMask mask_;
    int depth_;
    uint32_t width_;
    int64_t margin_ = 0;
    int64_t planeY_;  // the document row planeRow() makes next
    int64_t storedRead_ = 0;
    std::function<void(uint8_t*)> nextMaskRow_;
    std::vector<uint8_t> stored_;
    std::unique_ptr<Feather> feather_;
    bool uniform_ = false;  // the mask is value_ everywhere
    float value_ = 0.0f;
    int64_t fillFrom_ = 0;  // the columns of a plane row made, from x = -margin_
    int64_t fillTo_ = 0;
};

class VectorMaskRows {
public:
    // density 0 to 1, feather in pixels, as the mask parameters give them for
    // the vector mask.
    VectorMaskRows(const VectorMask& mask, double density, double feather, uint32_t width,
                   uint32_t height);

    // width values; rows in increasing y, each once.
    void row(uint32_t y, float* coverage);
    // Passes over the next row, as cheaply as the feather allows.
    void skip();

private:
    bool disabled_;
    float density_;
    uint32_t width_;
    uint32_t planeY_ = 0;
    std::unique_ptr<PathRaster> path_;
    std::unique_ptr<Feather> feather_;
};

// Coverage from a mask value m (0 to 1): density d leaves 1 - d of the
// layer showing where the mask hides it.
inline float MaskCoverage(float m, float density) {
    return 1.0f - density * (1.0f - m);
}

// A mask channel's stored row (big-endian samples of depth bits) as values 0 to 1.
void MaskValues(const uint8_t* stored, int depth, int64_t count, float* values);

}  // namespace engine
