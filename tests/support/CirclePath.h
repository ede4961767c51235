// A circle as drawing programs make one: four Bezier quarters, for the tests
// and benchmarks of vector masks.
#pragma once

#include "Layers.h"

namespace jopalite::testing {

inline engine::SubPath CirclePath(double cx, double cy, double r) {
    const double k = 0.5522847498 * r;
    engine::SubPath path;
    path.closed = true;
    const double dirs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (const auto& d : dirs) {
        engine::PathKnot knot;
        knot.anchor = {cx + r * d[0], cy + r * d[1]};
        // The tangent turns clockwise (in y-down pixels) with the circle.
        knot.before = {knot.anchor.x + k * d[1], knot.anchor.y - k * d[0]};
        knot.after = {knot.anchor.x - k * d[1], knot.anchor.y + k * d[0]};
        path.knots.push_back(knot);
    }
    return path;
}

}  // namespace jopalite::testing
