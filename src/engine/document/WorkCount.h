// How much work the engine has done in this process: rows read, passed
// over, composited and written, path rows drawn, feather rows blurred. A
// count that goes on moving tells a long conversion from a stuck one (an
// endless loop, a deadlock), which a clock of its own cannot.
#pragma once

#include <atomic>
#include <cstdint>

namespace engine {

inline std::atomic<uint64_t>& WorkCounter() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}

// Counted where a row is done, never a pixel: cheap beside the row itself.
inline void CountWork(uint64_t units = 1) {
    WorkCounter().fetch_add(units, std::memory_order_relaxed);
}

}  // namespace engine
