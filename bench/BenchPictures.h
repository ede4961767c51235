// The pictures the benchmarks write into their documents.
#pragma once

#include <QByteArray>
#include <cstdint>

namespace bench {

// A smooth picture with grain, different for each seed: what RLE cannot
// shorten much, as photographs.
inline QByteArray Photo(int width, int height, int seed) {
    QByteArray plane(qsizetype(width) * height, '\0');
    uint32_t state = 2463534242u + uint32_t(seed) * 7919u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int smooth = (x * (seed + 3) / 7 + y * (11 - seed) / 5) & 0xff;
            plane[qsizetype(y) * width + x] = char(uint8_t(smooth / 2 + int(state % 128)));
        }
    }
    return plane;
}

}  // namespace bench
