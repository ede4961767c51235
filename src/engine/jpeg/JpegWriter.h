// The last stage: rows of the JPEG's colours encoded by libjpeg-turbo into
// an open file, with the JFIF density, the metadata's segments and the
// embedded profile, the rows decoded and converted a little ahead of the
// encoder on a thread of their own when the picture is large.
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
    // Told the number of rows written so far after each row; may be empty.
    std::function<void(uint32_t rowsWritten)> rowWritten;
};

// Encodes every row of rows, converted by colors, into out. Returns false
// with error set when libjpeg gives up (the file is then incomplete), and
// systemError the system's errno when a write to out failed (0 otherwise);
// raises what the decoding raises, and std::bad_alloc when libjpeg runs out
// of memory.
bool EncodeJpeg(std::FILE* out, const PsdDocument& document, ChannelRows& rows, RgbRows& colors,
                const EncodeSettings& settings, std::string& error, int& systemError);

}  // namespace engine
