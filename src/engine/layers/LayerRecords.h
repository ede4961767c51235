// The layer records of a document: every layer's rectangle, channels, blend
// mode, masks, group role and what it needs besides its pixels, read from the
// layer section (or, in 16- and 32-bit documents, from its Lr16 or Lr32
// block). Nothing of the pixels is read here: each channel's place in the
// file is recorded for LayerChannelRows.
#pragma once

#include "Layers.h"
#include "PsdDocument.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace engine {

// Throws FormatError when the layer section cannot be read. A document
// without layers gives an empty list.
LayerList ReadLayers(const PsdDocument& document);

// The gamma type layers blend in, for LayerList::typeGamma: Photoshop's
// default (1.45) unless the document names a Photoshop before CS6.
float TypeGammaOf(const PsdDocument& document);

// Shown every tagged block of every layer record as it is read: its key and
// its bytes. For the fuzzer and the tests of the block readers.
using BlockVisit = std::function<void(uint32_t key, const std::vector<uint8_t>& data)>;
LayerList ReadLayers(const PsdDocument& document, const BlockVisit& visit);

// How many four-byte words come before the descriptor in a block of this
// key, or -1 for a block that holds none.
int DescriptorVersions(uint32_t key);

}  // namespace engine
