// The layer records of a document: every layer's rectangle, channels, blend
// mode, masks, group role and what it needs besides its pixels, read from the
// layer section (or, in 16- and 32-bit documents, from its Lr16 or Lr32
// block). Nothing of the pixels is read here: each channel's place in the
// file is recorded for LayerChannelRows.
#pragma once

#include "Layers.h"
#include "PsdDocument.h"

namespace engine {

// Throws FormatError when the layer section cannot be read. A document
// without layers gives an empty list.
LayerList ReadLayers(const PsdDocument& document);

}  // namespace engine
