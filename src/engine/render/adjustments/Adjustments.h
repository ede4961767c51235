// Adjustment layers as functions over rows: each kind reads its block once
// into a small table or a few numbers, then maps the colour of the rows
// below it. The compositor lays the result with the layer's mask, opacity
// and blend mode, and leaves the alpha as it was.
#pragma once

#include "Layers.h"
#include "PsdDocument.h"

#include <cstddef>
#include <memory>
#include <string>

namespace engine {

class Adjustment {
public:
    virtual ~Adjustment() = default;
    // Maps `pixels` pixels of `channels` samples each (0..1, the document's
    // own colour space), in place.
    virtual void apply(float* samples, size_t pixels) const = 0;
};

// The function of an adjustment layer's block in this document, or nullptr
// when this kind is not rendered (yet) in documents of this mode and depth.
// Throws FormatError for a block that cannot be read.
std::unique_ptr<Adjustment> MakeAdjustment(const AdjustmentBlock& block,
                                           const PsdDocument& document);

// What a person calls the kind: "levels", "curves"... ("an adjustment" for a
// key no table row names).
std::string AdjustmentName(uint32_t key);

}  // namespace engine
