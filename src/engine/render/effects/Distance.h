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
    // larger than `most`. outward: from each pixel out to the shape (negative
    // inside it); else from each pixel inside in to the shape's edge.
    EdgeDistance(size_t from, size_t to, double most, bool outward);

    // Rows before and after y that row y looks at.
    int64_t reach() const { return reach_; }

    // Told once before any row: row() will be asked for rows as far as
    // `held` rows before the last row fed, less the reach.
    void start(int64_t held);
    // Every coverage row in turn (over the window's columns).
    void feed(int64_t s, const float* coverage);
    // Row y's distances over the window's columns into `distance`, from the
    // window of coverage rows around it.
    void row(int64_t y, const CoverageWindow& window, float* distance) const;

private:
    struct Offset {
        int dx, dy;
        float length;
    };
    // Narrow reaches: straight-line search over a disc, nearest first, exact
    // to a sub-pixel edge.
    void nearby(int64_t y, const CoverageWindow& window, float* distance) const;
    // Wide ones, to whole pixels at a cost a pixel that does not grow with
    // the reach: down each column the nearest rows on the far side of the
    // edge, kept up to date as rows come, then along the row the lower
    // envelope of parabolas (Felzenszwalb and Huttenlocher's transform).
    void finish(int64_t y);
    bool target(float coverage) const { return outward_ ? coverage >= 0.5f : coverage < 0.5f; }
    size_t Slot(int64_t t, size_t n) const;

    size_t from_, to_;
    bool outward_;
    int64_t reach_;
    std::vector<Offset> offsets_;  // nearest first; empty for wide reaches
    // Wide reaches: per column the last row fed on the far side, and the
    // last such row up to the row being finished; per row still ahead, the
    // next such row at or below it; finished rows of distances.
    std::vector<int64_t> last_, lagging_;
    std::vector<std::vector<int64_t>> next_;
    std::vector<std::vector<float>> finished_;
    int64_t fed_ = INT64_MIN;
    std::vector<float> squared_, envelope_;
    std::vector<int64_t> sites_;
};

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
