// What every effect family shares: an effect drawn a row at a time from the
// rows of its layer's coverage (transparency times masks), and the window of
// those rows the drawing may look into. Each family (shadows, glows,
// overlays, strokes) has a file of its own and a row in the table of
// LayerEffectsSource.cpp.
#pragma once

#include "Compositor.h"
#include "Layers.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine::effects {

// The last rows of a layer's coverage, each over the columns [from, to) the
// effects are drawn on; rows outside the window read as empty.
class CoverageWindow {
public:
    CoverageWindow(size_t from, size_t to, int64_t rows);
    // Row s joins the window (rows come in order), dropping the oldest.
    float* push(int64_t s);
    // Row s, indexed by document column; an empty row for a row not held.
    const float* row(int64_t s) const;

    size_t from() const { return from_; }
    size_t to() const { return to_; }

private:
    size_t from_, to_;
    int64_t first_ = 0, next_ = 0;  // the rows held are [first_, next_)
    std::vector<std::vector<float>> rows_;
    std::vector<float> empty_;
};

// One effect drawn a row at a time.
class EffectRows {
public:
    explicit EffectRows(EffectPart::Place place) : place_(place) {}
    virtual ~EffectRows() = default;
    EffectRows(const EffectRows&) = delete;
    EffectRows& operator=(const EffectRows&) = delete;

    EffectPart::Place place() const { return place_; }
    // Rows of coverage past row y, and before it, that drawing row y needs.
    virtual int64_t ahead() const { return 0; }
    virtual int64_t behind() const { return 0; }
    // Told once, before any row: rows past y the source will have fed when
    // it asks for row y (at least ahead()).
    virtual void start(int64_t fedAhead) { (void)fedAhead; }
    // Every coverage row in turn, over the window's columns.
    virtual void feed(int64_t s, const float* coverage) {
        (void)s;
        (void)coverage;
    }
    // The effect's alpha on row y, its opacity included, over [from, to) of
    // the window's columns.
    virtual void draw(int64_t y, const CoverageWindow& window, float* alpha) = 0;

private:
    EffectPart::Place place_;
};

// The families: each makes its effect's rows for the layer over columns
// [from, to), or
// says (WhyNot*) what about it is not drawn yet, "" when all is.
std::unique_ptr<EffectRows> MakeShadow(const LayerEffect& effect, const Layer& layer, size_t from,
                                       size_t to);
std::string WhyNotShadow(const LayerEffect& effect);
std::unique_ptr<EffectRows> MakeGlow(const LayerEffect& effect, const Layer& layer, size_t from,
                                     size_t to);
std::string WhyNotGlow(const LayerEffect& effect);
std::unique_ptr<EffectRows> MakeOverlay(const LayerEffect& effect, const Layer& layer, size_t from,
                                        size_t to);
std::string WhyNotOverlay(const LayerEffect& effect);
std::unique_ptr<EffectRows> MakeStroke(const LayerEffect& effect, const Layer& layer, size_t from,
                                       size_t to);
std::string WhyNotStroke(const LayerEffect& effect);

}  // namespace engine::effects
