// A large picture encoded in strips of whole MCU rows, each strip by a
// libjpeg-turbo encoder of its own on a thread of its own, then joined into
// one baseline JPEG: the first strip's headers (its height made the
// picture's), a restart interval of one strip, and the strips' entropy-coded
// data one after the other with a restart marker between each two. Every
// strip starts its DC predictions afresh and ends on a whole byte, as a
// restart interval does, so the file is byte for byte what one encoder
// writes with that restart interval.
#pragma once

#include "JpegWriter.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace engine {

// The rows of a strip for this picture and these settings, a multiple of
// the MCU's height; 0 when one encoder writes the picture.
uint32_t StripRowsFor(uint32_t width, uint32_t height, int components,
                      const EncodeSettings& settings);

// Encodes the picture in strips of stripRows rows (from StripRowsFor) on
// settings.threads threads, the calling thread decoding the rows ahead of
// them and writing the strips in order. As EncodeJpeg: false with error set
// when an encoder gives up or a write fails (systemError the write's
// errno), what the decoding raises raised, std::bad_alloc when libjpeg runs
// out of memory.
bool EncodeInStrips(std::FILE* out, const PsdDocument& document, ChannelRows& rows, RgbRows& colors,
                    const EncodeSettings& settings, uint32_t stripRows, std::string& error,
                    int& systemError);

}  // namespace engine
