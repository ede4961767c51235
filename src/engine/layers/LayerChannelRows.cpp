// A layer channel's data: its two-byte compression code, then its rows as
// raw samples, PackBits with a table of row lengths first (4-byte lengths in
// PSB), or one deflate stream with or without prediction.
#include "LayerChannelRows.h"

#include "DocumentFile.h"
#include "Inflater.h"
#include "RowCoding.h"
#include "WorkCount.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine {

namespace {

[[noreturn]] void Fail(const std::string& message) {
    throw FormatError{message};
}

// Row lengths read from the file at once.
constexpr uint32_t kLengthsPiece = 4096;

// Packed rows read from the file at once, in bytes: fewer reads of the file
// for narrow rows, a few rows' worth of memory for each channel (at most
// what the channel holds).
constexpr uint64_t kPackedPiece = 16 * 1024;

// The largest expansion deflate allows.
constexpr uint64_t kDeflateRatio = 1032;

// A layer may reach past the canvas, but one wider than three times the
// largest document (300000 pixels) is no real layer; refusing it keeps the
// row buffers, ours and the caller's, from growing with what a file claims.
constexpr uint32_t kWidestLayer = 1u << 20;

}  // namespace

LayerChannelRows::LayerChannelRows(const PsdDocument& document, const LayerChannel& channel,
                                   uint32_t width, uint32_t height)
    : file_(document.file),
      depth_(document.depth),
      psb_(document.version == 2),
      height_(width == 0 ? 0 : height),
      rowBytes_(depth_ == 1 ? (uint64_t(width) + 7) / 8 : uint64_t(width) * uint64_t(depth_ / 8)),
      start_(channel.offset + 2),
      end_(channel.offset + channel.length) {
    if (height_ == 0) {
        return;
    }
    if (width > kWidestLayer) {
        Fail("A layer " + std::to_string(width) + " pixels wide is wider than any layer can be.");
    }
    if (!file_) {
        file_ = std::make_shared<const DocumentFile>(document.path);
    }
    if (channel.length < 2 || channel.offset > file_->size() ||
        channel.length > file_->size() - channel.offset) {
        Fail("A layer channel's data is cut short.");
    }
    uint8_t code[2];
    readAt(channel.offset, code, 2);
    const uint16_t compression = uint16_t(code[0] << 8 | code[1]);
    if (compression > 3) {
        Fail("A layer channel's compression " + std::to_string(compression) + " is unknown.");
    }
    compression_ = static_cast<Compression>(compression);
    const uint64_t stored = end_ - start_;
    const uint64_t plane = rowBytes_ * height_;
    switch (compression_) {
        case Compression::Raw:
            if (stored < plane) {
                Fail("A layer channel's data is cut short: " + std::to_string(plane) +
                     " bytes needed, " + std::to_string(stored) + " there.");
            }
            break;
        case Compression::RLE: {
            const uint64_t table = uint64_t(height_) * (psb_ ? 4 : 2);
            if (stored < table) {
                Fail("A layer channel's row lengths are cut short.");
            }
            row_.resize(size_t(rowBytes_) + kRowSlack);
            packedAt_ = start_ + table;
            lengths_.resize(size_t(std::min(height_, kLengthsPiece) * (psb_ ? 4 : 2)));
            // Photoshop's packed rows are at most a header byte per 128 bytes
            // longer than the row; other writers' at most twice as long (every
            // byte a literal of its own). Packed rows are read a piece of
            // several at a time, but never more than the channel holds: a
            // small layer's rows take bytes, not a whole piece.
            longestPacked_ = 2 * rowBytes_ + 2;
            const uint64_t piece = std::min(kPackedPiece, stored - table);
            packed_.resize(size_t(std::max(longestPacked_, piece)) + kRowSlack);
            break;
        }
        case Compression::Zip:
        case Compression::ZipPredicted:
            if (stored == 0 || plane / kDeflateRatio > stored) {
                Fail("A layer channel has too little compressed data for its rows.");
            }
            inflater_ = std::make_unique<Inflater>(*file_, start_, stored);
            if (compression_ == Compression::ZipPredicted && depth_ == 32) {
                regrouped_.resize(size_t(rowBytes_));
            }
            break;
    }
}

LayerChannelRows::~LayerChannelRows() = default;

void LayerChannelRows::readAt(uint64_t offset, uint8_t* into, size_t size) {
    if (offset > end_ || size > end_ - offset || !file_->read(offset, into, size)) {
        Fail("A layer channel's data is cut short.");
    }
}

uint32_t LayerChannelRows::packedLength(uint32_t row) {
    const uint32_t width = psb_ ? 4 : 2;
    if (row >= lengthsFrom_ + lengthsCount_) {
        lengthsFrom_ = row;
        lengthsCount_ = std::min(height_ - row, kLengthsPiece);
        readAt(start_ + uint64_t(row) * width, lengths_.data(), size_t(lengthsCount_) * width);
    }
    const uint8_t* p = &lengths_[size_t(row - lengthsFrom_) * width];
    return width == 2 ? uint32_t(p[0] << 8 | p[1])
                      : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

const uint8_t* LayerChannelRows::packedRow(uint32_t length) {
    if (packedAt_ < pieceFrom_ || packedAt_ + length > pieceFrom_ + pieceBytes_) {
        if (packedAt_ > end_ || length > end_ - packedAt_) {
            Fail("A layer channel's data is cut short.");
        }
        pieceBytes_ = std::min<uint64_t>(end_ - packedAt_, packed_.size() - kRowSlack);
        pieceFrom_ = packedAt_;
        readAt(pieceFrom_, packed_.data(), size_t(pieceBytes_));
    }
    return packed_.data() + (packedAt_ - pieceFrom_);
}

void LayerChannelRows::next(uint8_t* into, bool roomPast) {
    if (y_ >= height_) {
        Fail("A layer channel has no more rows.");
    }
    CountWork();
    switch (compression_) {
        case Compression::Raw:
            readAt(start_ + uint64_t(y_) * rowBytes_, into, size_t(rowBytes_));
            break;
        case Compression::RLE: {
            const uint32_t length = packedLength(y_);
            if (length > longestPacked_) {
                // Longer than PackBits can make a row of this width: damaged.
                Fail("A layer channel's compressed row is longer than any row can be.");
            }
            const uint8_t* packed = packedRow(length);
            packedAt_ += length;
            if (roomPast) {
                UnpackRow(packed, length, into, size_t(rowBytes_));
            } else {
                UnpackRow(packed, length, row_.data(), size_t(rowBytes_));
                std::memcpy(into, row_.data(), size_t(rowBytes_));
            }
            break;
        }
        case Compression::Zip:
        case Compression::ZipPredicted:
            try {
                inflater_->read(into, size_t(rowBytes_));
            } catch (const FormatError&) {
                Fail("A layer channel's compressed data is damaged or cut short.");
            }
            if (compression_ == Compression::ZipPredicted && depth_ > 1) {
                UndoPrediction(into, rowBytes_, depth_, regrouped_.data());
            }
            break;
    }
    ++y_;
    if (y_ == height_) {
        inflater_.reset();  // its window and input are not needed any more
    }
}

void LayerChannelRows::skip() {
    if (compression_ == Compression::Zip || compression_ == Compression::ZipPredicted) {
        row_.resize(size_t(rowBytes_));
        next(row_.data());
        return;
    }
    if (y_ >= height_) {
        Fail("A layer channel has no more rows.");
    }
    CountWork();
    if (compression_ == Compression::RLE) {
        const uint32_t length = packedLength(y_);
        if (length > longestPacked_) {
            Fail("A layer channel's compressed row is longer than any row can be.");
        }
        packedAt_ += length;
    }
    ++y_;
}

void SamplesToFloats(const uint8_t* row, size_t count, int depth, float* out, size_t stride) {
    if (depth == 8) {
        if (stride == 1) {  // as it stands, so that it vectorises
            for (size_t x = 0; x < count; ++x) {
                out[x] = float(row[x]) * (1.0f / 255.0f);
            }
            return;
        }
        for (size_t x = 0; x < count; ++x) {
            out[x * stride] = float(row[x]) * (1.0f / 255.0f);
        }
    } else if (depth == 16) {
        for (size_t x = 0; x < count; ++x) {
            out[x * stride] = float(uint32_t(row[2 * x]) << 8 | row[2 * x + 1]) * (1.0f / 65535.0f);
        }
    } else {
        for (size_t x = 0; x < count; ++x) {
            const uint8_t* p = row + 4 * x;
            const uint32_t bits =
                uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            float value;
            std::memcpy(&value, &bits, sizeof value);
            out[x * stride] = std::isfinite(value) ? value : 0.0f;
        }
    }
}

#if defined(__SSE2__)
namespace {

// [a[i], b[j]] twice each: one half of an interleaved vector.
template <int I, int J>
__m128 Pair(__m128 a, __m128 b) {
    return _mm_shuffle_ps(a, b, _MM_SHUFFLE(J, J, I, I));
}

// The first and third values of each: [x0, x2, y0, y2].
__m128 Join(__m128 x, __m128 y) {
    return _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
}

// Four 8-bit samples as 0..1, as SamplesToFloats makes them.
__m128 FourSamples(const uint8_t* samples) {
    int32_t bytes;
    std::memcpy(&bytes, samples, sizeof bytes);
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
    return _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(1.0f / 255.0f));
}

}  // namespace
#endif

void SamplesToPixels(const uint8_t* const* rows, size_t channels, size_t count, int depth,
                     float* out) {
    size_t x = 0;
#if defined(__SSE2__)
    if (depth == 8 && channels == 3) {
        // Four pixels at a time: r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3.
        for (; x + 4 <= count; x += 4) {
            const __m128 r = FourSamples(rows[0] + x);
            const __m128 g = FourSamples(rows[1] + x);
            const __m128 b = FourSamples(rows[2] + x);
            float* o = out + 3 * x;
            _mm_storeu_ps(o, Join(Pair<0, 0>(r, g), Pair<0, 1>(b, r)));
            _mm_storeu_ps(o + 4, Join(Pair<1, 1>(g, b), Pair<2, 2>(r, g)));
            _mm_storeu_ps(o + 8, Join(Pair<2, 3>(b, r), Pair<3, 3>(g, b)));
        }
    }
#endif
    const size_t bytes = size_t(depth / 8);
    for (size_t c = 0; c < channels && x < count; ++c) {
        SamplesToFloats(rows[c] + x * bytes, count - x, depth, out + x * channels + c, channels);
    }
}

}  // namespace engine
