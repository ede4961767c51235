// A vector mask drawn as rows of coverage (0 to 1), one document row at a
// time from the top: the curves are flattened into lines once, clipped to the
// document, and each row gets the exact area each pixel has inside the
// shape (winding accumulated cell by cell, then the fill rule). Memory is the
// lines and a few rows, never the picture.
#pragma once

#include "Layers.h"

#include <cstdint>
#include <vector>

namespace engine {

class PathRaster {
public:
    // The raster's pixel (0, 0) lies at document pixel (left, top). Throws
    // FormatError when the path is beyond what we draw: more curves than a
    // million, more than kMaxShapes shapes, more than kMaxLines lines once
    // clipped, or lines that would cost more than kMaxWork cells to draw
    // (a few seconds), or whose shapes would sweep more pixels of their rows
    // than kSweepsPerPixel times the raster's. A path wanting more lines than a million to stay
    // within 0.005 px of its curves gets fewer for each, evenly.
    PathRaster(const VectorMask& mask, uint32_t width, uint32_t height, int64_t left = 0,
               int64_t top = 0);

    // width values; rows in increasing y (a smaller y starts over).
    void row(uint32_t y, float* coverage);

    // The rows [firstRow, endRow) that lines of the path cross; every other row
    // is outside() throughout (0 or 1). first == last when none do.
    int64_t firstRow() const { return firstRow_; }
    int64_t endRow() const { return endRow_; }
    float outside() const { return outside_; }

    static constexpr size_t kMaxLines = size_t(1) << 21;
    static constexpr size_t kMaxShapes = 1024;
    static constexpr uint64_t kMaxWork = uint64_t(1) << 27;
    static constexpr uint64_t kSweepsPerPixel = 16;

private:
    struct Edge {
        float x0, y0, x1, y1;
        float top, bottom;
        uint32_t shape;
    };
    struct Shape {
        PathOperation operation;
        bool reachesRight = false;  // lines of it lie right of the raster
    };

    void addLine(double x0, double y0, double x1, double y1, uint32_t shape);
    void restart();
    // Pixels the rows' passes over each shape take, at most.
    uint64_t Sweeps() const;

    uint32_t width_;
    uint32_t height_;
    bool evenOdd_;
    bool startsFull_ = false;  // the row before the first shape is drawn
    bool inverted_;
    std::vector<Edge> edges_;  // by top
    std::vector<Shape> shapes_;
    std::vector<uint32_t> active_;  // indices into edges_
    size_t next_ = 0;
    int64_t lastRow_ = -1;
    std::vector<float> cells_;  // width + 2 winding deltas
    int64_t firstRow_ = 0;
    int64_t endRow_ = 0;
    float outside_ = 0.0f;
};

// What one line inside a row band adds to the winding deltas of its cells:
// the line runs from (x0, y0) to (x1, y1), y between 0 and 1 within the band,
// x between 0 and the row's width; cells has room for floor(max x) + 2.
// Summed from the left the deltas give each pixel's covered area times the
// winding direction (downward lines count positive).
void AccumulateLine(float* cells, float x0, float y0, float x1, float y1);

}  // namespace engine
