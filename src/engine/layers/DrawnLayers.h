// Layers the renderer draws that the file does not list as records of
// their own, added to the layer list once its records are read.
#pragma once

#include "Layers.h"

namespace engine::records {

// Puts a fill of each artboard's background colour at the bottom of its group.
void AddArtboardBackgrounds(LayerList& list);

// Draws the base of a clipping group whose stroke is on from its fill, and
// its stroke as a layer of its own at the top of the group; every other
// shape with pixels drops its fill and stroke, its pixels holding them.
void StrokeAboveClippedLayers(LayerList& list);

}  // namespace engine::records
