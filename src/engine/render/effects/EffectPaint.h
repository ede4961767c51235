// What an effect that paints with a gradient or a pattern (the gradient and
// pattern overlays, strokes and glows of either) lays: the fills' gradients
// and patterns, placed as layer effects place them.
#pragma once

#include "Fills.h"
#include "Layers.h"
#include "PsdDocument.h"

#include <memory>

namespace engine::effects {

// The effect's paint; nullptr for an effect of a plain colour. Throws
// FormatError for a gradient or a pattern that cannot be drawn (its message
// says why).
std::unique_ptr<FillPaint> MakeEffectPaint(const LayerEffect& effect, const Layer& layer,
                                           const LayerList& layers, const PsdDocument& document);

}  // namespace engine::effects
