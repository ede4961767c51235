// What a fill layer or a shape without pixels draws: a colour, a gradient
// or a pattern, a document row at a time, before its masks.
#pragma once

#include "Layers.h"
#include "PsdDocument.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace engine {
class Descriptor;
}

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

// A box in document pixels: left, top, right, bottom.
struct PaintBox {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// The box of a vector mask's anchor points, nothing for a mask without area.
std::optional<PaintBox> PathBox(const VectorMask& mask);

// A gradient as a gradient fill's settings state it ("Grad", "Type",
// "Angl", "Scl ", "Rvrs", "Ofst" and the mixing method), fitted to `box`.
// The gradient overlay and the gradient strokes and glows of layer effects
// store theirs with the same keys.
std::unique_ptr<FillPaint> MakeGradientPaint(const Descriptor& settings, const PaintBox& box,
                                             const PsdDocument& document);

// A pattern as a pattern fill's settings state it ("Ptrn", "phase", "Scl ",
// "Angl"), tiled from the document point (originX, originY) moved by its
// phase.
std::unique_ptr<FillPaint> MakePatternPaint(const Descriptor& settings, const LayerList& layers,
                                            const PsdDocument& document, double originX = 0,
                                            double originY = 0);

}  // namespace engine
