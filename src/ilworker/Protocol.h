// The request and answer frames between Jopalite and its image-library worker.
// Each frame is a 4-byte little-endian length followed by that many bytes.
//
// Request: op (1 byte), argument (4 bytes), then text (the rest; for a save,
//          the target path, a NUL and the temporary path).
// Answer:  done (1 byte: 1 the call was made, 0 the library could not make
//          it), value (4 bytes: the call's result), then a message (the rest).
#pragma once

#include <cstdint>

namespace ilworker {

enum class Op : uint8_t {
    Init = 1,
    GenImage = 2,
    BindImage = 3,
    LoadImage = 4,
    SaveImage = 5,
    DeleteImage = 6,
};

constexpr uint32_t kMaxFrame = 1u << 20;

}  // namespace ilworker
