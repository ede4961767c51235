// One layer channel's rows, decoded one at a time from the top, in their
// stored form: big-endian samples of the document's depth, the width of the
// channel's rectangle. Memory is a row or two (packed rows are read up to
// 16 KB at a time) and, for ZIP, one inflater, whatever the file claims. Rows not
// needed are passed over, RLE and raw ones without reading them.
#pragma once

#include "Layers.h"
#include "PsdDocument.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

class LayerChannelRows {
public:
    // width and height: the rectangle the channel covers (the layer's, or
    // its mask's). Throws FormatError when the channel's data cannot hold
    // them or its compression is unknown; an empty rectangle needs no data.
    LayerChannelRows(const PsdDocument& document, const LayerChannel& channel, uint32_t width,
                     uint32_t height);
    ~LayerChannelRows();
    LayerChannelRows(const LayerChannelRows&) = delete;
    LayerChannelRows& operator=(const LayerChannelRows&) = delete;

    uint64_t rowBytes() const { return rowBytes_; }
    Compression compression() const { return compression_; }

    // Decodes the next row into rowBytes() bytes. Throws FormatError when
    // the data turns out wrong or every row has been read. roomPast: into
    // has kRowSlack bytes of room past the row, so that RLE rows are
    // unpacked straight into it (what lies there afterwards is undefined).
    void next(uint8_t* into, bool roomPast = false);
    // Passes over the next row: raw and RLE rows without reading them,
    // compressed streams by decoding it. Throws as next() does.
    void skip();

private:
    void readAt(uint64_t offset, uint8_t* into, size_t size);
    uint32_t packedLength(uint32_t row);
    // The packed row at packedAt_, length bytes and slack after them.
    const uint8_t* packedRow(uint32_t length);

    std::shared_ptr<const DocumentFile> file_;
    int depth_;
    bool psb_;
    uint32_t height_;
    uint64_t rowBytes_;
    uint64_t start_;  // after the compression code
    uint64_t end_;
    Compression compression_ = Compression::Raw;
    uint32_t y_ = 0;
    // RLE: the row lengths, read a piece at a time, and where the next row starts.
    std::vector<uint8_t> lengths_;
    uint32_t lengthsFrom_ = 0;  // the first row whose length lengths_ holds
    uint32_t lengthsCount_ = 0;
    uint64_t packedAt_ = 0;
    uint64_t longestPacked_ = 0;
    std::vector<uint8_t> packed_;  // file bytes from pieceFrom_, pieceBytes_ of them
    uint64_t pieceFrom_ = 0;
    uint64_t pieceBytes_ = 0;
    std::vector<uint8_t> row_;  // room past the row for PackBits' fast copies
    std::unique_ptr<Inflater> inflater_;
    std::vector<uint8_t> regrouped_;
};

// A stored row's samples as 0..1 (32 bits: as stored, NaN and infinities
// counting as nothing), count of them, into every stride-th float of out.
void SamplesToFloats(const uint8_t* row, size_t count, int depth, float* out, size_t stride);

// Stored rows of one channel each (count samples) as one row of pixels of
// `channels` interleaved floats, each as SamplesToFloats makes it.
void SamplesToPixels(const uint8_t* const* rows, size_t channels, size_t count, int depth,
                     float* out);

}  // namespace engine
