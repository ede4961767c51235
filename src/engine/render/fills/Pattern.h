// The document's patterns, as pattern fills draw them: found by their id
// among the layer section's pattern blocks and decoded once, whole (a fill
// tiles it over every row, so nothing less would do), into the document's
// own samples.
#pragma once

#include "Layers.h"
#include "PsdDocument.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// A pattern larger than this (a square of 2048) is refused: real ones are
// some hundreds of pixels a side, and a pattern is held whole.
inline constexpr uint64_t kLargestPattern = uint64_t(1) << 22;

struct Pattern {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t channels = 0;  // the document's colour channels
    // Samples of 0..65535 (8-bit ones times 257), held at half the size of
    // floats since each band of rows holds its own copy.
    std::vector<uint16_t> colors;  // interleaved, row after row
    std::vector<uint16_t> alpha;   // one a pixel; empty when opaque
};

// The pattern of this id (as the fill's "Idnt" names it). Throws FormatError
// when there is none, when its block lies about its sizes, or when it is in
// a mode this document cannot take.
Pattern ReadPattern(const PsdDocument& document, const LayerList& layers, const std::string& id);

}  // namespace engine
