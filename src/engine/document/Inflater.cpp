#include "Inflater.h"

#include "PsdDocument.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace engine {

namespace {

// Enough input to keep inflate busy between reads of the file.
constexpr size_t kInputPiece = 32 * 1024;

[[noreturn]] void Damaged() {
    throw FormatError{"The composite's compressed data is damaged or cut short."};
}

}  // namespace

Inflater::Inflater(const DocumentFile& file, uint64_t offset, uint64_t length)
    : file_(file), offset_(offset), length_(length) {
    input_.resize(size_t(std::min<uint64_t>(length, kInputPiece)));
    if (inflateInit(&stream_) != Z_OK) {
        throw FormatError{"The composite cannot be decompressed."};
    }
    // No checksum: a reader stops where its plane ends, mostly long before
    // the stream's end where the checksum would be compared, and computing
    // it costs a tenth of the inflating.
    inflateValidate(&stream_, 0);
}

Inflater::Inflater(const Inflater& from, Forked)
    : file_(from.file_),
      offset_(from.offset_),
      length_(from.length_),
      consumed_(from.consumed_),
      input_(from.input_) {
    z_stream& source = const_cast<z_stream&>(from.stream_);
    const int status = inflateCopy(&stream_, &source);
    if (status == Z_MEM_ERROR) {
        throw std::bad_alloc();  // told as out of memory, not as a damaged document
    }
    if (status != Z_OK) {
        throw FormatError{"The composite cannot be decompressed."};
    }
    // The copy reads its own copy of the input that is left.
    if (from.stream_.next_in != nullptr) {
        stream_.next_in = input_.data() + (from.stream_.next_in - from.input_.data());
    }
}

Inflater::~Inflater() {
    inflateEnd(&stream_);
}

void Inflater::read(uint8_t* into, size_t size) {
    stream_.next_out = into;
    stream_.avail_out = static_cast<uInt>(size);
    while (stream_.avail_out > 0) {
        if (stream_.avail_in == 0) {
            const uint64_t left = length_ - consumed_;
            if (left == 0) {
                Damaged();
            }
            const size_t count = size_t(std::min<uint64_t>(left, input_.size()));
            if (!file_.read(offset_ + consumed_, input_.data(), count)) {
                throw FormatError{
                    "The composite image is cut short: the file ends inside its pixels."};
            }
            consumed_ += count;
            stream_.next_in = input_.data();
            stream_.avail_in = static_cast<uInt>(count);
        }
        const int status = inflate(&stream_, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR) {
            throw std::bad_alloc();
        }
        if (status == Z_STREAM_END && stream_.avail_out > 0) {
            Damaged();
        }
        // A buffer error with input left means the stream can go no further.
        if ((status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) ||
            (status == Z_BUF_ERROR && stream_.avail_in > 0)) {
            Damaged();
        }
    }
}

void Inflater::skip(uint64_t count) {
    uint8_t waste[64 * 1024];
    while (count > 0) {
        const size_t piece = size_t(std::min<uint64_t>(count, sizeof waste));
        read(waste, piece);
        count -= piece;
    }
}

std::unique_ptr<Inflater> Inflater::fork() const {
    return std::unique_ptr<Inflater>(new Inflater(*this, Forked{}));
}

}  // namespace engine
