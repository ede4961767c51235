// Renders a document from its layers, one row at a time: walks the layer
// tree (groups, clipping groups, visibility) and lays each layer's row on
// the rows below with its blend mode, opacity and fill opacity. It holds a
// row a level of group nesting and the layers' own sources, never a picture.
#pragma once

#include "BlendModes.h"
#include "Layers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

// What a layer's effects draw on one row, each part a colour and an alpha
// row laid with its own blend mode: below the layer's content (shadows,
// outer glow), inside it (overlays, inner shadow and glow: laid on the
// content as if it covered the pixel, the content's coverage then taken
// for the whole), or above it (strokes).
struct EffectPart {
    enum class Place : uint8_t { Below, Inside, Above };
    Place place = Place::Below;
    BlendMode mode = BlendMode::Normal;
    const float* color = nullptr;  // width * channels
    float* alpha = nullptr;        // width; the compositor may scale it in place
};

// One layer's pixels as the compositor reads them: rows top to bottom.
class LayerSource {
public:
    virtual ~LayerSource() = default;
    // Document row y (called for increasing y, every row once, possibly skipped for
    // rows the layer does not cover): colour (colorChannels floats a pixel, 0..1, in
    // the document's own space) and coverage (0..1: the layer's transparency times its
    // raster and vector masks, and nothing else) for document columns [0, width).
    virtual void row(uint32_t y, float* color, float* coverage) = 0;
    // The columns [first, second) outside which the coverage is 0 on every
    // row: row() need write only those, and the compositor reads only
    // those, so that a narrow layer on a wide document costs its own width.
    virtual std::pair<size_t, size_t> columns() const { return {0, SIZE_MAX}; }
    // An adjustment layer's source: row gives its masks' coverage alone, and
    // adjust maps `pixels` pixels of the rows below (in place).
    virtual bool adjusts() const { return false; }
    virtual void adjust(float* color, size_t pixels) {
        (void)color;
        (void)pixels;
    }
    // A layer with effects: what they draw on the row last read, in the order
    // they are laid; empty for a layer without any.
    virtual const std::vector<EffectPart>& effects() const {
        static const std::vector<EffectPart> none;
        return none;
    }
};

class Compositor {
public:
    // Opens a layer's source the first time a row needs it. For a pixel layer
    // nullptr means nothing to draw; for a group (its GroupStart record, asked
    // only when the group has a mask) the coverage is the group's mask and
    // nullptr means none; but a group with layer effects is laid as a layer,
    // its source its layers composited with their effects. Layers whose `needs` is not empty are
    // never asked for and draw nothing: refusing them is the caller's.
    using OpenLayer = std::function<std::unique_ptr<LayerSource>(size_t layerIndex)>;

    // linear: a 32-bit document, blended in linear light. depth 8 or 16: each
    // layer's result is held at that depth before the next is laid, as
    // Photoshop holds it (0: kept as floats). Throws FormatError for groups
    // nested deeper than any writer makes them.
    Compositor(const LayerList& layers, int colorChannels, bool inkValues, uint32_t width,
               OpenLayer openLayer, bool linear = false, int depth = 0);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // What the layers are laid on at the end, a value a channel, where
    // white is not 1 (or 0 for inks) in every channel: Lab's neutral a and b.
    void setPaper(std::vector<float> paper) { paper_ = std::move(paper); }

    // Document row y, rows asked for in increasing order: colour laid on white
    // (width * colorChannels floats) and, when alpha is not null, the alpha
    // the layers left before that laying (width floats).
    void row(uint32_t y, float* color, float* alpha = nullptr);

    // Deeper groups than this are refused, so that walking them cannot
    // exhaust the stack.
    static constexpr int kMaxDepth = 100;
    // Pixels blended and composited at a time.
    static constexpr size_t kPiece = 512;

private:
    struct Node;
    struct Level;

    // `shape`, where given, gathers the union of the alphas laid: what a
    // pass-through group covers, for the layers clipped to it.
    void renderList(std::vector<Node>& nodes, int depth, float* color, float* alpha, uint32_t y,
                    float* shape);
    // Lays one node on color/alpha; clip, when given, limits its alpha.
    void renderNode(Node& node, int depth, float* color, float* alpha, uint32_t y,
                    const float* clip, float* shape);
    void passThrough(Node& node, int depth, float* color, float* alpha, uint32_t y, float* shape);
    void renderClipping(Node& base, int depth, float* color, float* alpha, uint32_t y,
                        const float* clip, float* shape);
    // The node's own colour and alpha before opacity and fill: a layer's row
    // (in the shared source rows) or a group rendered on transparency (in its
    // level's rows). False when a layer covers nothing on this row.
    bool renderContent(Node& node, int depth, uint32_t y, float*& color, float*& alpha);
    // A layer's row, or a group's mask, from its source; false when there is none.
    bool readSource(Node& node, uint32_t y, float* color, float* coverage);
    // A layer with effects: its effects and content laid as Photoshop
    // composites them (Compositor.cpp).
    void layWithEffects(Node& node, int depth, float* color, float* alpha, uint32_t y,
                        const float* clip, float* shape, float* sourceColor, float* sourceAlpha);
    // Lays the effect parts of one place over columns [from, to), their
    // alphas scaled by factor.
    void layEffects(const std::vector<EffectPart>& parts, EffectPart::Place place, float* color,
                    float* alpha, uint32_t y, const float* clip, float* shape, size_t from,
                    size_t to, float factor = 1.f);
    // Scales the source alpha by factor (and clip) and lays it with the mode.
    // `type`: a type layer, whose normal blend runs in Photoshop's text gamma.
    void lay(BlendMode mode, float fill, float factor, const float* clip, float* color,
             float* alpha, const float* sourceColor, float* sourceAlpha, uint32_t y, float* shape,
             size_t from = 0, size_t to = SIZE_MAX, bool type = false);
    // An adjustment layer: the rows below mapped by its function and laid
    // back on them through its masks, opacity and blend mode; alpha stays.
    // `covered`, when given, receives the adjustment's own coverage (its
    // masks), the clip of the layers clipped to it.
    void adjustBelow(Node& node, float* color, uint32_t y, const float* clip,
                     float* covered = nullptr);
    Level& level(int depth);
    void LeaveOutEmpty(std::vector<Node>& nodes);
    void mixRows(const float* beforeColor, const float* beforeAlpha, const float* k, float factor,
                 float* color, float* alpha) const;
    static float Opacity(const Node& node, const Layer& layer);

    const LayerList& layers_;
    BlendSpace space_;
    float steps_ = 0.f;  // the steps a sample is rounded to after each laying; 0 for none
    uint32_t width_;
    OpenLayer open_;
    std::vector<Node> root_;
    std::vector<std::unique_ptr<Level>> levels_;
    std::vector<float> sourceColor_, sourceAlpha_, blended_;
    std::vector<float> expanded_;  // a piece's coverage, a value a sample
    std::vector<float> rootColor_, rootAlpha_;
    std::vector<float> paper_;
    // A list with a knockout layer: its backdrop, the rows before the layer
    // and what the layer covers, a level of nesting each.
    std::vector<std::vector<float>> knockRows_;
    // The columns of the source rows the last source read wrote; outside
    // them its coverage is 0 (and what lies there is undefined).
    size_t sourceFrom_ = 0, sourceTo_ = 0;
};

}  // namespace engine
