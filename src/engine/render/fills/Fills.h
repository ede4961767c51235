// What a fill layer or a shape without pixels draws: a colour, a gradient
// or a pattern, a document row at a time, before its masks.
#pragma once

#include "Layers.h"
#include "PsdDocument.h"

#include <cstdint>
#include <memory>

namespace engine {

class FillPaint {
public:
    virtual ~FillPaint() = default;
    // Document row y: the document's samples of each pixel into color
    // (interleaved), the fill's own alpha into alpha (0..1), the width of
    // the document each.
    virtual void row(uint32_t y, float* color, float* alpha) = 0;
};

// The paint of a layer's fill. Throws FormatError for a fill that cannot be
// read or drawn (its message says which).
std::unique_ptr<FillPaint> MakeFillPaint(const Layer& layer, const LayerList& layers,
                                         const PsdDocument& document);

}  // namespace engine
