// The layer effects of a layer as its "lfx2" or "lmfx" descriptor states
// them: each enabled effect read into a LayerEffect (Layers.h), its numbers
// checked against what any writer allows, so that the renderer meets no
// size or distance it could not afford.
#pragma once

#include "Descriptor.h"
#include "Layers.h"
#include "PsdDocument.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// The enabled effects of an effects descriptor (none when its master switch
// is off). `layer` names the layer in messages. Throws FormatError for a
// value no writer makes (a negative distance, a size past Photoshop's 250
// pixels, a scale past 1000%).
std::vector<LayerEffect> ReadLayerEffects(const Descriptor& effects, const PsdDocument& document,
                                          const std::string& layer);

// How many pixels past its own pixels a layer's effects reach, in any
// direction: what a shadow's offset and blur, a glow or a stroke add.
int64_t EffectsReach(const Layer& layer);

// What a person calls the effect ("drop shadow", "bevel and emboss"...).
std::string EffectName(LayerEffect::Kind kind);

}  // namespace engine
