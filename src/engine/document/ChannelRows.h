// Rows of a document's channels in their stored form (big-endian samples,
// bits for depth 1), one row at a time from the top: the stored composite's
// rows, or the rows its layers render to. The colour conversion takes
// either alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

class ChannelRows {
public:
    virtual ~ChannelRows() = default;
    // Makes the next row current.
    virtual void next() = 0;
    // The current row of the listed-th channel asked for.
    virtual const uint8_t* rowOf(size_t listed) const = 0;
};

}  // namespace engine
