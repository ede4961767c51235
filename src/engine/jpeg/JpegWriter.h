// The last stage: rows of the JPEG's colours encoded by libjpeg-turbo into
// an open file, with the JFIF density, the metadata's segments and the
// embedded profile. A large picture is encoded in strips side by side, on
// as many threads as the settings allow, the rows decoded and converted
// ahead of them; one baseline JPEG all the same.
#pragma once

#include "ChannelRows.h"
#include "Metadata.h"
#include "PsdDocument.h"
#include "RgbRows.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace engine {

// The JFIF density: the document's resolution in dots per inch, or JFIF's
// own default (1 x 1, no unit) when it states none.
struct Density {
    uint8_t unit = 0;
    uint16_t x = 1;
    uint16_t y = 1;
};

Density DensityOf(const PsdDocument& document);

struct EncodeSettings {
    int quality = 85;        // 1 to 100
    bool subsample = false;  // 4:2:0 chroma; 4:4:4 otherwise
    Density density;
    std::vector<Segment> metadata;  // written first, in order
    std::vector<uint8_t> profile;   // embedded when not empty
    // Told the number of rows written so far after each row (after each
    // strip when written in strips); may be empty.
    std::function<void(uint32_t rowsWritten)> rowWritten;
    // Encoders side by side. One writes the picture as one scan, as does a
    // picture under about a megapixel whatever the count: more cost a
    // restart marker between strips and a thread each, which only a large
    // picture repays.
    int threads = 1;
    // Rows a strip, rounded up to whole MCUs; 0 lets the writer choose. Set,
    // it writes in strips whatever the picture's size (threads above 1).
    uint32_t stripRows = 0;
};

// Encodes every row of rows, converted by colors, into out. Returns false
// with error set when libjpeg gives up or a write fails (the file is then
// incomplete), and systemError the system's errno when a write to out failed
// (0 otherwise);
// raises what the decoding raises, and std::bad_alloc when libjpeg runs out
// of memory.
bool EncodeJpeg(std::FILE* out, const PsdDocument& document, ChannelRows& rows, RgbRows& colors,
                const EncodeSettings& settings, std::string& error, int& systemError);

}  // namespace engine
