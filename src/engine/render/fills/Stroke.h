// A shape layer's stroke ("vstk") drawn over its fill, for a shape without
// pixels: a band along its path, inside it, outside it or centred on it,
// of a solid colour and an opacity of its own.
#pragma once

#include "Layers.h"
#include "MaskRows.h"
#include "PsdDocument.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

class StrokeRows {
public:
    // Throws FormatError for a stroke not drawn yet (an open path, a
    // gradient or a pattern as its paint) or that cannot be read.
    StrokeRows(const Layer& layer, const PsdDocument& document);
    ~StrokeRows();
    StrokeRows(const StrokeRows&) = delete;
    StrokeRows& operator=(const StrokeRows&) = delete;

    // Lays the stroke of document row y over the layer's colour and
    // coverage (its fill through its masks); rows in increasing y.
    void apply(uint32_t y, float* color, float* coverage);
    // After apply: the path's own coverage of that row, and whether the
    // stroke lies wholly inside the path.
    const float* pathRow() const { return insideRow_.data(); }
    bool inside() const { return alignment_ == Alignment::Inside; }

private:
    struct Segment {
        double x0, y0, x1, y1;
        double along;  // how far along its sub-path it starts
    };

    float DashCoverage(double along) const;
    enum class Alignment : uint8_t { Inside, Center, Outside };

    uint32_t width_;
    size_t channels_;
    bool alone_;  // drawn on its own, clipped to its shape
    double lineWidth_ = 1;
    float opacity_ = 1;
    Alignment alignment_ = Alignment::Center;
    std::vector<float> color_;
    std::vector<Segment> segments_;           // by their tops
    std::vector<Segment> active_;             // those that reach the current row
    size_t joined_ = 0;                       // segments that have reached a row so far
    std::unique_ptr<VectorMaskRows> inside_;  // the path's own coverage
    std::vector<float> insideRow_;
    std::vector<double> distance_;
    std::vector<double> along_;   // where along the path each pixel's nearest point lies
    std::vector<double> dashes_;  // dash, gap, dash, gap... in pixels; empty for a solid line
    double period_ = 0;
    double dashOffset_ = 0;
    double capReach_ = 0;
    uint32_t next_ = 0;
};

}  // namespace engine
