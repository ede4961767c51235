// A document's layers rendered into the rows its stored composite would
// hold: each layer's channels and masks read a row at a time, composited,
// laid on white, and handed out in the stored form, so that the colour
// conversion and the JPEG writer take them as they take the composite's.
// Bands of rows are rendered on every processor, a few bands ahead of the
// writer, so memory still follows the width, not the height.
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
    // Reads the layers; throws FormatError when they cannot be read or
    // rendered. threads: how many render bands of rows side by side (each
    // reading the layers on its own); 0 for one a processor.
    explicit RenderedRows(const PsdDocument& document, int threads = 0);
    ~RenderedRows() override;
    RenderedRows(const RenderedRows&) = delete;
    RenderedRows& operator=(const RenderedRows&) = delete;

    // The document as its rendered rows are to be converted: its colour
    // channels alone, nothing transparent.
    static PsdDocument AsRendered(const PsdDocument& document);

    // The colour channels' rows, in channel order. Throws FormatError when
    // the layers' data turns out damaged, or past the last row.
    void next() override;
    const uint8_t* rowOf(size_t listed) const override;

    // Rows a band holds: a worker's share at a time.
    static constexpr uint32_t kBandRows = 64;
    // More workers than this gain little: the writer takes rows on one.
    static constexpr uint32_t kMaxThreads = 8;

private:
    class Worker;

    const PsdDocument& document_;
    LayerList layers_;
    std::vector<std::unique_ptr<Worker>> workers_;
    const uint8_t* band_ = nullptr;  // the current band's rows, channel after channel
    size_t rowBytes_ = 0;
    uint32_t y_ = 0;  // the next row
};

}  // namespace engine
