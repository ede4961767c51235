// One deflate stream lying in a document's file, inflated on demand: into a
// buffer, thrown away up to a point, or forked there so that two readers go
// on from the same point each at its own pace. Memory is the stream's state
// and a small piece of input, whatever the length of the stream.
#pragma once

#include "DocumentFile.h"

#include <zlib.h>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

class Inflater {
public:
    // The stream is the length bytes at offset in file.
    Inflater(const DocumentFile& file, uint64_t offset, uint64_t length);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates exactly size bytes. Throws FormatError when the stream is
    // damaged or ends first.
    void read(uint8_t* into, size_t size);
    // Inflates count bytes and throws them away.
    void skip(uint64_t count);
    // A second reader that goes on from where this one is.
    std::unique_ptr<Inflater> fork() const;

private:
    struct Forked {};
    Inflater(const Inflater& from, Forked);

    const DocumentFile& file_;
    uint64_t offset_;
    uint64_t length_;
    uint64_t consumed_ = 0;  // bytes of the stream read into input_ so far
    std::vector<uint8_t> input_;
    z_stream stream_{};
};

}  // namespace engine
