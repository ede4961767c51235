// The tagged blocks of a layer record (its additional layer information),
// each read by a small reader found through a table of keys. A new feature
// joins as a reader and a row of the table.
#pragma once

#include "Descriptor.h"
#include "LayerSection.h"
#include "Layers.h"
#include "PsdDocument.h"

#include <optional>
#include <string>
#include <vector>

namespace engine::records {

// What a layer record's blocks tell, gathered as they are read, for the
// conclusions drawn once all are read (LayerRecords.cpp).
struct RecordFacts {
    RecordFacts(Layer& forLayer, const PsdDocument& ofDocument)
        : layer(forLayer), document(ofDocument) {}

    Layer& layer;
    const PsdDocument& document;
    bool isFill = false;            // SoCo, GdFl, PtFl
    bool isShape = false;           // vscg, vstk, vogk
    bool hasVectorContent = false;  // vscg, vstk: a fill or stroke through a path
    bool hasVectorMask = false;
    bool strokeOn = false;          // vstk: a shape's stroke is drawn
    bool fillOff = false;           // vstk: a shape's fill is not
    std::optional<bool> effectsOn;  // from lfx2 or lmfx, which supersede lrFX
    bool oldEffectsOn = false;      // from lrFX
    bool effectsFromList = false;   // layer.effects came from lmfx
    std::string needs;              // the first thing the layer needs besides its pixels
    uint32_t blockKey = 0;          // the key of the block being read

    void need(const std::string& what) {
        if (needs.empty()) {
            needs = what;
        }
    }
};

// The document's own samples of a descriptor's colour, when its model is
// the document's (or HSB in an RGB document); empty otherwise.
std::vector<float> SamplesOf(const DescriptorColor& color, const PsdDocument& document);

// Reads one block into facts; a block no reader knows is passed over.
void ReadLayerBlock(uint32_t key, Cursor& data, RecordFacts& facts);

}  // namespace engine::records
