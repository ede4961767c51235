// A document's layers rendered into the rows its stored composite would
// hold: each layer's channels and masks read a row at a time, composited,
// laid on white, and handed out in the stored form, so that the colour
// conversion and the JPEG writer take them as they take the composite's.
#pragma once

#include "ChannelRows.h"
#include "Layers.h"
#include "PsdDocument.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Compositor;

// Why the document's layers cannot be rendered (its mode, or the first
// visible layer that needs more than its stored pixels), or empty when they can.
std::string WhyLayersCannotRender(const PsdDocument& document, const LayerList& layers);

class RenderedRows : public ChannelRows {
public:
    // Reads the layers; throws FormatError when they cannot be read or rendered.
    explicit RenderedRows(const PsdDocument& document);
    ~RenderedRows() override;
    RenderedRows(const RenderedRows&) = delete;
    RenderedRows& operator=(const RenderedRows&) = delete;

    // The document as its rendered rows are to be converted: its colour
    // channels alone, nothing transparent.
    static PsdDocument AsRendered(const PsdDocument& document);

    // The colour channels' rows, in channel order.
    void next() override;
    const uint8_t* rowOf(size_t listed) const override { return rows_[listed].data(); }

private:
    const PsdDocument& document_;
    LayerList layers_;
    std::unique_ptr<Compositor> compositor_;
    std::vector<float> mixed_;  // a composited row, colours interleaved
    std::vector<std::vector<uint8_t>> rows_;
    uint32_t y_ = 0;
};

}  // namespace engine
