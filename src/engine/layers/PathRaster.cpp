// Vector masks as coverage rows. Curves become lines once, to within
// kTolerance of a pixel; lines are clipped to the document (what lies left of
// it still winds, so it becomes a line on the left edge; what lies right of
// it or above or below cannot change a pixel and is dropped). A row then adds
// each line's exact signed area to a row of winding deltas, the way
// outline-font rasterisers do, and the fill rule folds the sums into
// coverage. Where shapes are combined, each shape gets its own pass over the
// row and the coverages are combined pixel by pixel.
#include "PathRaster.h"

#include "PsdDocument.h"
#include "WorkCount.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// How far a flattened curve may stray from the true one, in pixels.
constexpr double kTolerance = 0.005;
// Lines made by flattening, before clipping may split one into three.
constexpr size_t kMaxFlatLines = size_t(1) << 20;
constexpr int kMaxPiecesPerCurve = 1 << 12;

struct Point {
    double x, y;
};

// Photoshop's own fixed-point coordinates reach 128 times the document's
// size; only a hostile caller goes beyond, and there the exact place of a
// point far outside no longer changes a pixel we draw.
struct Frame {
    double limit;
    double left, top;
};

Point Sanitized(const PathPoint& p, const Frame& frame) {
    auto one = [&frame](double v, double origin) {
        return std::isfinite(v) ? std::clamp(v - origin, -frame.limit, frame.limit) : 0.0;
    };
    return {one(p.x, frame.left), one(p.y, frame.top)};
}

// Calls each(p0, p1, p2, p3) for every cubic of the mask, in order, with a
// sub-path index; an open sub-path is closed by a straight line (its control
// points on the line), as Photoshop fills it.
template <typename Each>
void ForEachCurve(const VectorMask& mask, const Frame& limit, Each each) {
    for (size_t s = 0; s < mask.paths.size(); ++s) {
        const auto& knots = mask.paths[s].knots;
        const size_t n = knots.size();
        for (size_t i = 0; i < n; ++i) {
            const bool last = i + 1 == n;
            const PathKnot& a = knots[i];
            const PathKnot& b = knots[last ? 0 : i + 1];
            const Point p0 = Sanitized(a.anchor, limit);
            const Point p3 = Sanitized(b.anchor, limit);
            if (last && !mask.paths[s].closed) {
                each(s, p0, p0, p3, p3);
            } else {
                each(s, p0, Sanitized(a.after, limit), Sanitized(b.before, limit), p3);
            }
        }
    }
}

// Lines enough to keep a cubic within kTolerance: a cubic's distance from
// its n-line polyline is at most 3/4 of its largest second difference / n².
// A curve whose control points lie wholly above, below, left or right of the
// document draws the same with one line, since only where it enters and
// leaves each row matters there.
int PiecesFor(Point p0, Point p1, Point p2, Point p3, double width, double height) {
    const double minX = std::min({p0.x, p1.x, p2.x, p3.x});
    const double maxX = std::max({p0.x, p1.x, p2.x, p3.x});
    const double minY = std::min({p0.y, p1.y, p2.y, p3.y});
    const double maxY = std::max({p0.y, p1.y, p2.y, p3.y});
    if (maxY <= 0 || minY >= height || maxX <= 0 || minX >= width) {
        return 1;
    }
    const double d = std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                              std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
    const double n = std::ceil(std::sqrt(0.75 * d / kTolerance));
    return n < 1 ? 1 : n > kMaxPiecesPerCurve ? kMaxPiecesPerCurve : int(n);
}

Point CubicAt(Point p0, Point p1, Point p2, Point p3, double t) {
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

// What a shape's summed winding covers.
inline float FillRule(float winding, bool evenOdd) {
    float w = std::fabs(winding);
    if (evenOdd) {
        w = std::fmod(w, 2.0f);
        return w > 1 ? 2 - w : w;
    }
    return w > 1 ? 1 : w;
}

// One line within one cell: dy its signed height, mid its middle's x within
// the cell (0 to 1). The cell gets the part of it right of the line, the
// cells after it all of it.
inline void AccumulateCell(float* cells, int64_t cell, double dy, double mid) {
    cells[cell] += float(dy * (1 - mid));
    cells[cell + 1] += float(dy * mid);
}

}  // namespace

void AccumulateLine(float* cells, float x0f, float y0f, float x1f, float y1f) {
    const double x0 = x0f, y0 = y0f, x1 = x1f, y1 = y1f;
    if (y0 == y1) {
        return;
    }
    const int64_t first = int64_t(std::floor(x0));
    const int64_t last = int64_t(std::floor(x1));
    if (first == last) {
        AccumulateCell(cells, first, y1 - y0, 0.5 * (x0 + x1) - double(first));
        return;
    }
    const double slope = (y1 - y0) / (x1 - x0);
    double xs = x0, ys = y0;
    const int64_t step = last > first ? 1 : -1;
    for (int64_t cell = first;; cell += step) {
        const double xe = step > 0 ? std::min(double(cell + 1), x1) : std::max(double(cell), x1);
        const double ye = cell == last ? y1 : y0 + (xe - x0) * slope;
        AccumulateCell(cells, cell, ye - ys, 0.5 * (xs + xe) - double(cell));
        xs = xe;
        ys = ye;
        if (cell == last) {
            break;
        }
    }
}

PathRaster::PathRaster(const VectorMask& mask, uint32_t width, uint32_t height, int64_t left,
                       int64_t top)
    : width_(width),
      height_(height),
      evenOdd_(mask.evenOdd),
      inverted_(mask.inverted),
      cells_(size_t(width) + 2, 0.0f) {
    // Sub-paths to shapes: a shape starts at every sub-path that states an
    // operation other than SameShape, and at the first. The first shape is
    // drawn over an empty mask as it is, whatever its operation, except
    // that one which subtracts cuts a full mask: so Photoshop shows its own
    // documents whose shapes all subtract or whose lone shape intersects.
    std::vector<uint32_t> shapeOf(mask.paths.size(), 0);
    for (size_t s = 0; s < mask.paths.size(); ++s) {
        const PathOperation op = mask.paths[s].operation;
        if (shapes_.empty() || op != PathOperation::SameShape) {
            if (shapes_.size() == kMaxShapes) {
                throw FormatError{"The vector mask has more shapes than we draw"};
            }
            const bool asItIs = op == PathOperation::SameShape ||
                                (shapes_.empty() && op != PathOperation::Subtract);
            shapes_.push_back({asItIs ? PathOperation::Combine : op, false});
        }
        shapeOf[s] = uint32_t(shapes_.size() - 1);
    }
    startsFull_ =
        shapes_.empty() ? mask.startsFilled : shapes_.front().operation == PathOperation::Subtract;

    const Frame limit{256.0 * std::max(width, height) + 1024.0, double(left), double(top)};
    const double w = width, h = height;
    double wanted = 0;
    size_t curves = 0;
    ForEachCurve(mask, limit, [&](size_t, Point p0, Point p1, Point p2, Point p3) {
        wanted += PiecesFor(p0, p1, p2, p3, w, h);
        ++curves;
    });
    if (curves > kMaxFlatLines) {
        throw FormatError{"The vector mask has more points than we draw"};
    }
    // A path that wants more lines than we allow gets fewer for every curve:
    // coarser, still the same shape.
    const double scale = wanted > kMaxFlatLines ? kMaxFlatLines / wanted : 1.0;
    // Room for every line once; only lines crossing a side of the document
    // split, and there are few of those.
    edges_.reserve(size_t(std::min(wanted * scale, double(kMaxFlatLines))) + 1024);
    ForEachCurve(mask, limit, [&](size_t s, Point p0, Point p1, Point p2, Point p3) {
        const int n = std::max(1, int(PiecesFor(p0, p1, p2, p3, w, h) * scale));
        Point from = p0;
        for (int i = 1; i <= n; ++i) {
            const Point to = i == n ? p3 : CubicAt(p0, p1, p2, p3, double(i) / n);
            addLine(from.x, from.y, to.x, to.y, shapeOf[s]);
            from = to;
        }
    });

    uint64_t work = 0;
    for (const Edge& e : edges_) {
        work += uint64_t(std::ceil(e.bottom) - std::floor(e.top)) +
                uint64_t(std::fabs(e.x1 - e.x0)) + 2;
    }
    if (work > kMaxWork || Sweeps() > kMaxWork + kSweepsPerPixel * uint64_t(width) * height) {
        throw FormatError{"The vector mask is too intricate to draw"};
    }
    std::sort(edges_.begin(), edges_.end(),
              [](const Edge& a, const Edge& b) { return a.top < b.top; });

    // Where no line passes, each shape winds nothing: what is left is the
    // start, cleared by any intersection, as row() works it out.
    float outside = startsFull_ ? 1.0f : 0.0f;
    for (const Shape& shape : shapes_) {
        if (shape.operation == PathOperation::Intersect) {
            outside = 0.0f;
        }
    }
    outside_ = inverted_ ? 1 - outside : outside;
    if (!edges_.empty()) {
        float bottom = 0;
        for (const Edge& e : edges_) {
            bottom = std::max(bottom, e.bottom);
        }
        firstRow_ = int64_t(std::floor(edges_.front().top));
        endRow_ = int64_t(std::ceil(bottom));
    }
}

void PathRaster::addLine(double x0, double y0, double x1, double y1, uint32_t shape) {
    const double h = height_, w = width_;
    if (y0 == y1 || std::max(y0, y1) <= 0 || std::min(y0, y1) >= h) {
        return;
    }
    // Clipped to the rows, as parameters along the line.
    auto tOfY = [&](double y) { return (y - y0) / (y1 - y0); };
    double t0 = 0, t1 = 1;
    const double tTop = tOfY(0), tBottom = tOfY(h);
    t0 = std::max(t0, std::min(tTop, tBottom));
    t1 = std::min(t1, std::max(tTop, tBottom));
    if (t1 <= t0) {
        return;
    }
    // Split where it crosses the left and right edges.
    double cuts[4] = {t0, t1, t1, t1};
    int count = 1;
    if (x0 != x1) {
        double tLeft = (0 - x0) / (x1 - x0), tRight = (w - x0) / (x1 - x0);
        if (tRight < tLeft) {
            std::swap(tLeft, tRight);
        }
        for (double t : {tLeft, tRight}) {
            if (t > t0 && t < t1) {
                cuts[count++] = t;
            }
        }
    }
    cuts[count++] = t1;
    for (int i = 0; i + 1 < count; ++i) {
        const double ta = cuts[i], tb = cuts[i + 1];
        if (tb <= ta) {
            continue;
        }
        double xa = x0 + ta * (x1 - x0), xb = x0 + tb * (x1 - x0);
        const double ya = y0 + ta * (y1 - y0), yb = y0 + tb * (y1 - y0);
        const double mid = 0.5 * (xa + xb);
        if (mid >= w) {
            shapes_[shape].reachesRight = true;
            continue;
        }
        if (mid <= 0) {
            xa = xb = 0;
        }
        xa = std::clamp(xa, 0.0, w);
        xb = std::clamp(xb, 0.0, w);
        const float fya = float(std::clamp(ya, 0.0, h)), fyb = float(std::clamp(yb, 0.0, h));
        if (fya == fyb) {
            continue;
        }
        if (edges_.size() == kMaxLines) {
            throw FormatError{"The vector mask is too intricate to draw"};
        }
        edges_.push_back(
            {float(xa), fya, float(xb), fyb, std::min(fya, fyb), std::max(fya, fyb), shape});
    }
}

uint64_t PathRaster::Sweeps() const {
    // Each shape's box of rows and columns; a shape winds on to the right
    // edge where part of it lies beyond, and an intersection clears the
    // whole row wherever it does not cover.
    struct Box {
        float top = INFINITY, bottom = -INFINITY, left = INFINITY, right = -INFINITY;
    };
    std::vector<Box> boxes(shapes_.size());
    for (const Edge& e : edges_) {
        Box& box = boxes[e.shape];
        box.top = std::min(box.top, e.top);
        box.bottom = std::max(box.bottom, e.bottom);
        box.left = std::min({box.left, e.x0, e.x1});
        box.right = std::max({box.right, e.x0, e.x1});
    }
    uint64_t sweeps = 0;
    for (size_t s = 0; s < shapes_.size(); ++s) {
        const Box& box = boxes[s];
        if (shapes_[s].operation == PathOperation::Intersect) {
            sweeps += uint64_t(width_) * height_;
        } else if (box.bottom > box.top) {
            const double left = double(std::floor(box.left));
            const double right = shapes_[s].reachesRight
                                     ? double(width_)
                                     : std::min(double(width_), double(std::floor(box.right)) + 2);
            sweeps += uint64_t(double(std::ceil(box.bottom) - std::floor(box.top))) *
                      (uint64_t(std::max(0.0, right - left)) + 2);
        }
    }
    return sweeps;
}

void PathRaster::restart() {
    next_ = 0;
    active_.clear();
}

void PathRaster::row(uint32_t y, float* coverage) {
    if (int64_t(y) <= lastRow_) {
        restart();
    }
    lastRow_ = y;
    CountWork();
    const float top = float(y), bottom = float(y) + 1;
    while (next_ < edges_.size() && edges_[next_].top < bottom) {
        active_.push_back(uint32_t(next_++));
    }
    active_.erase(std::remove_if(active_.begin(), active_.end(),
                                 [&](uint32_t i) { return edges_[i].bottom <= top; }),
                  active_.end());
    if (shapes_.size() > 1) {
        std::sort(active_.begin(), active_.end(), [&](uint32_t a, uint32_t b) {
            return edges_[a].shape != edges_[b].shape ? edges_[a].shape < edges_[b].shape : a < b;
        });
    }

    const int64_t width = width_;
    std::fill(coverage, coverage + width, startsFull_ ? 1.0f : 0.0f);
    bool empty = !startsFull_;  // nothing covered anywhere in this row yet
    size_t a = 0;
    for (uint32_t s = 0; s < shapes_.size(); ++s) {
        const PathOperation op = shapes_[s].operation;
        size_t b = a;
        while (b < active_.size() && edges_[active_[b]].shape == s) {
            ++b;
        }
        if (a == b) {
            if (op == PathOperation::Intersect && !empty) {
                std::fill(coverage, coverage + width, 0.0f);
                empty = true;
            }
            continue;
        }
        if (empty && (op == PathOperation::Intersect || op == PathOperation::Subtract)) {
            a = b;
            continue;
        }
        int64_t lo = width, hi = 0;
        for (size_t i = a; i < b; ++i) {
            const Edge& e = edges_[active_[i]];
            // The part of the line within this row, relative to its top.
            const float ya = std::clamp(e.y0, top, bottom), yb = std::clamp(e.y1, top, bottom);
            if (ya == yb) {
                continue;
            }
            const float dy = e.y1 - e.y0;
            const float xa = e.x0 + (ya - e.y0) / dy * (e.x1 - e.x0);
            const float xb = e.x0 + (yb - e.y0) / dy * (e.x1 - e.x0);
            const float cxa = std::clamp(xa, 0.0f, float(width));
            const float cxb = std::clamp(xb, 0.0f, float(width));
            AccumulateLine(cells_.data(), cxa, ya - top, cxb, yb - top);
            lo = std::min(lo, int64_t(std::min(cxa, cxb)));
            hi = std::max(hi, int64_t(std::max(cxa, cxb)) + 1);
        }
        a = b;
        if (lo > hi) {
            continue;
        }
        // Left of lo the shape winds 0; from hi on, by the row's whole sum.
        if (op == PathOperation::Intersect) {
            std::fill(coverage, coverage + lo, 0.0f);
        }
        float winding = 0;
        for (int64_t x = lo; x < width; ++x) {
            float c;
            if (x <= hi) {
                winding += cells_[size_t(x)];
                c = FillRule(winding, evenOdd_);
            } else {
                c = FillRule(winding, evenOdd_);
                if (c == 0 && op != PathOperation::Intersect) {
                    break;
                }
            }
            float& r = coverage[x];
            switch (op) {
                case PathOperation::Exclude:
                    r = r + c - 2 * r * c;
                    break;
                case PathOperation::Subtract:
                    r = r * (1 - c);
                    break;
                case PathOperation::Intersect:
                    r = r * c;
                    break;
                default:
                    r = r + c - r * c;
                    break;
            }
        }
        std::fill(cells_.begin() + lo, cells_.begin() + std::min<int64_t>(hi + 2, width + 2), 0.0f);
        if (op == PathOperation::Combine || op == PathOperation::Exclude) {
            empty = false;
        }
    }
    for (int64_t x = 0; x < width; ++x) {
        const float c = std::clamp(coverage[x], 0.0f, 1.0f);
        coverage[x] = inverted_ ? 1 - c : c;
    }
}

}  // namespace engine
