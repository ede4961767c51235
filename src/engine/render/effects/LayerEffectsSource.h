// A layer with effects as the compositor reads it: the layer's own source
// read some rows ahead, so that the effects reaching across rows (shadows,
// glows, strokes) see the rows of coverage they need, and each effect's
// row handed to the compositor beside the content's (EffectPart).
#pragma once

#include "Compositor.h"
#include "Layers.h"
#include "PsdDocument.h"

#include <memory>
#include <string>

namespace engine {

// The layer's source with its effects, or the content alone when it has none.
std::unique_ptr<LayerSource> WithEffects(const PsdDocument& document, const LayerList& layers,
                                         const Layer& layer, std::unique_ptr<LayerSource> content);

// What about the effects of layers[index] cannot be drawn yet, as a refusal
// says it after the layer's name ("has a bevel and emboss effect"), or "".
std::string EffectsNeeds(const PsdDocument& document, const LayerList& layers, size_t index);

}  // namespace engine
