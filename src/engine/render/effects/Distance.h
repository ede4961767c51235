// How far each pixel of a row lies from the edge of a layer's shape, the
// edge placed within a pixel by its coverage (a pixel half covered has the
// edge through its centre): what strokes measure their width from and
// what a shadow's or glow's spread grows the shape by.
#pragma once

#include "EffectRows.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine::effects {

class EdgeDistance {
public:
    // Distances up to `most` pixels are measured; farther ones come out
    // larger than `most`.
    EdgeDistance(size_t from, size_t to, double most);

    // Rows before and after y that row y looks at.
    int64_t reach() const { return reach_; }

    // Row y's distances over the window's columns into `distance`: from
    // each pixel's centre out to the shape's edge (outward: negative for
    // pixels inside), or in to the edge from inside (inward).
    void row(int64_t y, const CoverageWindow& window, bool outward, float* distance) const;

private:
    struct Offset {
        int dx, dy;
        float length;
    };
    // Straight-line search over a disc, nearest first: exact to a sub-pixel
    // edge, for the widths real files use.
    void nearby(int64_t y, const CoverageWindow& window, bool outward, float* distance) const;
    // Past that, whole pixels in two passes (down the columns, along the row).
    void far(int64_t y, const CoverageWindow& window, bool outward, float* distance) const;

    size_t from_, to_;
    int64_t reach_;
    std::vector<Offset> offsets_;  // nearest first
    mutable std::vector<float> column_;
};

}  // namespace engine::effects

namespace engine::effects {

// A shape grown by a spread (or, inward, what lies outside it grown by a
// choke), a row at a time: row s of coverage in, the grown row delay()
// rows before it out.
class Spreader {
public:
    Spreader(size_t from, size_t to, double pixels, bool inward);

    int64_t delay() const { return distance_ ? distance_->reach() : 0; }

    // Takes coverage row s; returns row s - delay() grown (of the outside,
    // inward), indexed by document column.
    const float* push(int64_t s, const float* coverage);

private:
    size_t from_, to_;
    float pixels_;
    bool inward_;
    std::unique_ptr<EdgeDistance> distance_;
    std::unique_ptr<CoverageWindow> window_;
    std::vector<float> distances_, out_;
};

}  // namespace engine::effects
