// The layer tree and its walk, a row at a time. What it does where the file
// leaves room:
// - A clipped layer with no unclipped sibling below it is drawn unclipped.
//   A hidden base hides its clipped layers; a hidden clipped layer alone
//   draws nothing.
// - With "blend clipped layers as group" on, a base and its clipped layers
//   are composited together inside the base's coverage and laid once with
//   the base's mode and opacity. The base's fill scales only the base's own
//   pixels; with "blend interior elements" on it scales the whole clipping
//   group instead, clipped layers included. With the option off, and for a
//   pass-through group as the base, the base and then each clipped layer
//   are laid with their own modes on the rows below as if the base covered
//   the whole pixel, and the base's coverage mixes that with the rows as
//   they were.
// - A group's fill opacity acts as a second opacity of the whole group
//   (Photoshop's composites show it so, pass-through groups included).
// - Memory: each level of nesting in use holds 2 * channels + 4 rows, and
//   the compositor 3 * channels + 2 more; layers' sources are opened at
//   their first row and let go after their last.
// - In 8- and 16-bit documents each laying's blended colour, and the colour
//   and alpha it leaves, are rounded to the document's steps (16 bits as
//   Photoshop holds them, 0..32768), so that the next layer meets the
//   backdrop Photoshop kept: a veil too faint for 8 bits is gone before a
//   colour dodge could find it. Photoshop's blend-mode composites come
//   closer so, by several dB for most of them.
// - Unbalanced group records: an end without a start closes nothing and a
//   start without an end opens nothing; their layers stay where they are.
// - Groups that hold nothing and layers without a pixel in their rectangle
//   are left out of the walk (unless layers are clipped to them): they draw
//   nothing, and the rows are as they were before them.
#include "Compositor.h"

#include "LayerEffects.h"
#include "PsdDocument.h"
#include "WorkCount.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace engine {

struct Compositor::Node {
    size_t index = 0;
    bool group = false;
    std::vector<Node> children;  // a group's, bottom to top
    std::vector<Node> clipped;   // the run of clipped layers above a base
    // A clipping base still when its clipped layers were all left out as
    // empty: a base is composited otherwise than a plain node (a pass-through
    // group as a base lays only what its layers cover).
    bool base = false;
    std::unique_ptr<LayerSource> source;
    bool opened = false;
    int64_t reach = 0;  // rows past its own that its effects draw on
};

// The rows one level of group nesting works in.
struct Compositor::Level {
    std::vector<float> color, alpha;              // a group's or clipping group's content
    std::vector<float> beforeColor, beforeAlpha;  // the backdrop a pass-through group started from
    std::vector<float> mask;                      // a clipping base's coverage
    std::vector<float> shape;                     // what a pass-through group covers
};

namespace {

bool HasMask(const Layer& layer) {
    return layer.userMask.has_value() || layer.realMask.has_value() || layer.vectorMask.has_value();
}

// Appends `node` to the list a record lands in: onto the run of the last
// unclipped node when it is clipped and there is one.
template <typename Node>
void Append(std::vector<Node>& list, Node node, bool clipped) {
    if (clipped && !list.empty())
        list.back().clipped.push_back(std::move(node));
    else
        list.push_back(std::move(node));
}

// Which GroupEnd records a GroupStart closes (records bottom to top, the
// innermost open end closed first).
std::vector<bool> MatchedEnds(const LayerList& layers) {
    std::vector<bool> matched(layers.layers.size(), false);
    std::vector<size_t> ends;
    for (size_t i = 0; i < layers.layers.size(); ++i) {
        const Layer::Kind kind = layers.layers[i].kind;
        if (kind == Layer::Kind::GroupEnd) {
            ends.push_back(i);
        } else if (kind == Layer::Kind::GroupStart && !ends.empty()) {
            matched[ends.back()] = true;
            ends.pop_back();
        }
    }
    return matched;
}

// Takes out of the tree the groups that hold nothing and the layers whose
// rectangle holds no pixel (but for fills and adjustments, which have none),
// neither with layers clipped to them: they draw
// nothing, and walked on every row, thousands of them would cost more than
// the document's own pixels.
template <typename Node>
void LeaveOutEmptyNodes(std::vector<Node>& nodes, const LayerList& layers) {
    for (Node& node : nodes) {
        LeaveOutEmptyNodes(node.children, layers);
        node.base = node.base || !node.clipped.empty();
        LeaveOutEmptyNodes(node.clipped, layers);
    }
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [&](const Node& node) {
                                   if (node.base)
                                       return false;
                                   if (node.group)
                                       return node.children.empty();
                                   const Layer& layer = layers.layers[node.index];
                                   // Fills and adjustments without pixels draw all the
                                   // same, and so does a group laid as a layer.
                                   if (layer.fill || layer.adjustment ||
                                       layer.kind == Layer::Kind::GroupStart)
                                       return false;
                                   const LayerRect& rect = layer.rect;
                                   return rect.width() <= 0 || rect.height() <= 0;
                               }),
                nodes.end());
}

}  // namespace

void Compositor::LeaveOutEmpty(std::vector<Node>& nodes) {
    LeaveOutEmptyNodes(nodes, layers_);
}

// A layer's opacity; a group's fill multiplies it, a layer's has a role of its own.
float Compositor::Opacity(const Node& node, const Layer& layer) {
    const float opacity = float(layer.opacity) / 255.f;
    return node.group ? opacity * float(layer.fillOpacity) / 255.f : opacity;
}

Compositor::Compositor(const LayerList& layers, int colorChannels, bool inkValues, uint32_t width,
                       OpenLayer openLayer, bool linear, int depth)
    : layers_(layers), width_(width), open_(std::move(openLayer)) {
    if (!linear && (depth == 8 || depth == 16))
        steps_ = depth == 8 ? 255.f : 32768.f;
    space_.channels = colorChannels;
    space_.inkValues = inkValues;
    space_.linear = linear;

    // Groups under construction, innermost last; each holds the list its
    // contents gather in. Records come bottom to top: a GroupEnd opens a
    // list, its GroupStart closes it into a group node.
    // Only ends that a start closes count towards the depth: an end that
    // nothing opened holds its contents in a list of its own all the same,
    // but nests nothing.
    const std::vector<bool> matched = MatchedEnds(layers);
    std::vector<std::vector<Node>> open(1);
    int nesting = 0;
    std::vector<bool> openMatched;
    for (size_t i = 0; i < layers.layers.size(); ++i) {
        const Layer& layer = layers.layers[i];
        if (layer.kind == Layer::Kind::GroupEnd) {
            if (matched[i] && nesting >= kMaxDepth)
                throw FormatError{"The layer groups are nested too deeply."};
            nesting += matched[i] ? 1 : 0;
            openMatched.push_back(matched[i]);
            open.emplace_back();
            continue;
        }
        Node node;
        node.index = i;
        node.reach = EffectsReach(layer);
        if (layer.kind == Layer::Kind::GroupStart) {
            if (open.size() == 1)
                continue;
            // A group with layer effects is laid as one layer: its source
            // composites its layers (LayerRender.cpp).
            node.group = layer.effects.empty();
            if (node.group)
                node.children = std::move(open.back());
            open.pop_back();
            nesting -= openMatched.back() ? 1 : 0;
            openMatched.pop_back();
        }
        Append(open.back(), std::move(node), layer.clipped);
    }
    // Ends that no start closed: their contents belong to the list below.
    while (open.size() > 1) {
        std::vector<Node> orphans = std::move(open.back());
        open.pop_back();
        for (Node& node : orphans)
            open.back().push_back(std::move(node));
    }
    root_ = std::move(open.back());
    LeaveOutEmpty(root_);

    const size_t n = size_t(width_) * size_t(colorChannels);
    sourceColor_.resize(n);
    blended_.resize(std::min<size_t>(width_, kPiece) * size_t(colorChannels));
    expanded_.resize(blended_.size());
    sourceAlpha_.resize(width_);
    rootColor_.resize(n);
    rootAlpha_.resize(width_);
    // A list's knockout rows stay where they are while deeper lists take theirs.
    knockRows_.reserve(size_t(kMaxDepth) + 2);
}

Compositor::~Compositor() = default;

Compositor::Level& Compositor::level(int depth) {
    if (levels_.size() <= size_t(depth))
        levels_.resize(size_t(depth) + 1);
    if (!levels_[size_t(depth)]) {
        auto made = std::make_unique<Level>();
        const size_t n = size_t(width_) * size_t(space_.channels);
        made->color.resize(n);
        made->beforeColor.resize(n);
        made->alpha.resize(width_);
        made->beforeAlpha.resize(width_);
        made->mask.resize(width_);
        made->shape.resize(width_);
        levels_[size_t(depth)] = std::move(made);
    }
    return *levels_[size_t(depth)];
}

void Compositor::row(uint32_t y, float* color, float* alpha) {
    CountWork();
    std::fill(rootColor_.begin(), rootColor_.end(), 0.f);
    std::fill(rootAlpha_.begin(), rootAlpha_.end(), 0.f);
    renderList(root_, 0, rootColor_.data(), rootAlpha_.data(), y, nullptr);

    if (paper_.size() == size_t(space_.channels)) {
        const size_t n = paper_.size();
        for (size_t x = 0; x < width_; ++x) {
            const float a = rootAlpha_[x];
            for (size_t c = 0; c < n; ++c)
                color[x * n + c] = a * rootColor_[x * n + c] + (1.f - a) * paper_[c];
        }
    } else {
        LayOnWhite(space_.channels, rootColor_.data(), rootAlpha_.data(), width_,
                   space_.inkValues ? 0.f : 1.f, color);
    }
    if (alpha)
        std::copy(rootAlpha_.begin(), rootAlpha_.end(), alpha);
}

// A knockout layer is laid on the rows as they were when its list began
// (its group's backdrop: transparency in a group of its own, what lies
// below in a pass-through group), and that result replaces the rows as far
// as the layer covers (psd-tools' knockout-isolated-groups.psd shows both).
void Compositor::renderList(std::vector<Node>& nodes, int depth, float* color, float* alpha,
                            uint32_t y, float* shape) {
    const bool knockout = std::any_of(nodes.begin(), nodes.end(), [this](const Node& node) {
        return layers_.layers[node.index].knocksOut;
    });
    if (!knockout) {
        for (Node& node : nodes)
            renderNode(node, depth, color, alpha, y, nullptr, shape);
        return;
    }
    if (knockRows_.size() <= size_t(depth))
        knockRows_.resize(size_t(depth) + 1);
    std::vector<float>& rows = knockRows_[size_t(depth)];
    const size_t n = size_t(width_) * size_t(space_.channels);
    rows.resize(2 * n + 3 * size_t(width_));
    float* backdropColor = rows.data();
    float* beforeColor = backdropColor + n;
    float* backdropAlpha = beforeColor + n;
    float* beforeAlpha = backdropAlpha + width_;
    float* covered = beforeAlpha + width_;
    std::copy(color, color + n, backdropColor);
    std::copy(alpha, alpha + width_, backdropAlpha);
    for (Node& node : nodes) {
        if (!layers_.layers[node.index].knocksOut) {
            renderNode(node, depth, color, alpha, y, nullptr, shape);
            continue;
        }
        std::copy(color, color + n, beforeColor);
        std::copy(alpha, alpha + width_, beforeAlpha);
        std::copy(backdropColor, backdropColor + n, color);
        std::copy(backdropAlpha, backdropAlpha + width_, alpha);
        std::fill(covered, covered + width_, 0.f);
        renderNode(node, depth, color, alpha, y, nullptr, covered);
        // Laying is linear in the layer's coverage k: the layer laid at
        // full coverage on the backdrop, taken k of the way from the rows
        // before it, is R + (1 - k) (before - backdrop), premultiplied, R
        // the layer laid as it is. (Mixing R itself by k would thin an
        // anti-aliased edge twice; Photoshop's edges keep their alpha.)
        const size_t channels = size_t(space_.channels);
        for (size_t x = 0; x < width_; ++x) {
            const float keep = 1.f - covered[x];
            const float a =
                std::clamp(alpha[x] + keep * (beforeAlpha[x] - backdropAlpha[x]), 0.f, 1.f);
            for (size_t c = 0; c < channels; ++c) {
                const size_t i = x * channels + c;
                const float premultiplied =
                    alpha[x] * color[i] +
                    keep * (beforeAlpha[x] * beforeColor[i] - backdropAlpha[x] * backdropColor[i]);
                color[i] = a > 0.f ? premultiplied / a : color[i];
            }
            alpha[x] = a;
        }
        if (shape) {
            for (size_t x = 0; x < width_; ++x)
                shape[x] += covered[x] - shape[x] * covered[x];
        }
    }
}

bool Compositor::readSource(Node& node, uint32_t y, float* color, float* coverage) {
    const Layer& layer = layers_.layers[node.index];
    if (node.group) {
        if (!HasMask(layer))
            return false;
    } else if (!layer.fill && layer.kind != Layer::Kind::GroupStart) {
        // A fill without pixels covers every row, and so may a group laid
        // as a layer; a pixel layer its own.
        const int64_t row = y;
        if (row < layer.rect.top - node.reach || row >= layer.rect.bottom + node.reach) {
            if (row >= layer.rect.bottom + node.reach)
                node.source.reset();  // done with it: let its buffers go
            return false;
        }
    }
    if (!node.opened) {
        node.opened = true;
        node.source = open_(node.index);
    }
    if (!node.source)
        return false;
    node.source->row(y, color, coverage);
    CountWork();
    const auto [first, end] = node.source->columns();
    sourceFrom_ = std::min<size_t>(first, width_);
    sourceTo_ = std::clamp<size_t>(end, sourceFrom_, width_);
    for (size_t x = sourceFrom_; x < sourceTo_; ++x)
        coverage[x] = std::max(0.f, std::min(coverage[x], 1.f));  // NaN too goes to 0
    if (space_.linear) {
        const size_t channels = size_t(space_.channels);
        for (size_t i = sourceFrom_ * channels; i < sourceTo_ * channels; ++i)
            color[i] = std::isfinite(color[i]) ? std::clamp(color[i], 0.f, 65504.f) : 0.f;
    }
    return true;
}

bool Compositor::renderContent(Node& node, int depth, uint32_t y, float*& color, float*& alpha) {
    if (!node.group) {
        color = sourceColor_.data();
        alpha = sourceAlpha_.data();
        return readSource(node, y, color, alpha);
    }
    Level& here = level(depth);
    std::fill(here.color.begin(), here.color.end(), 0.f);
    std::fill(here.alpha.begin(), here.alpha.end(), 0.f);
    renderList(node.children, depth + 1, here.color.data(), here.alpha.data(), y, nullptr);
    // The group's own mask, read into the source rows only now that the
    // children are done with them.
    if (readSource(node, y, sourceColor_.data(), sourceAlpha_.data())) {
        for (size_t x = 0; x < width_; ++x)
            here.alpha[x] *= sourceAlpha_[x];
    }
    color = here.color.data();
    alpha = here.alpha.data();
    return true;
}

void Compositor::lay(BlendMode mode, float fill, float factor, const float* clip, float* color,
                     float* alpha, const float* sourceColor, float* sourceAlpha, uint32_t y,
                     float* shape, size_t columnsFrom, size_t columnsTo, bool type) {
    // Blending runs only over the columns the source reaches: a small layer
    // on a wide document costs its own width.
    const size_t from = columnsFrom, to = std::min<size_t>(columnsTo, width_);
    if (clip) {
        for (size_t x = from; x < to; ++x)
            sourceAlpha[x] *= factor * clip[x];
    } else {
        for (size_t x = from; x < to; ++x)
            sourceAlpha[x] *= factor;
    }
    size_t first = from, last = to;
    while (first < to && !(sourceAlpha[first] > 0.f))
        ++first;
    if (first >= to)
        return;
    while (!(sourceAlpha[last - 1] > 0.f))
        --last;
    --last;
    const size_t count = last + 1 - first;
    const size_t at = first * size_t(space_.channels);
    if (mode == BlendMode::Dissolve)
        DissolveAlphaRow(sourceAlpha + first, count, uint32_t(first), y);
    if (shape) {
        for (size_t x = first; x <= last; ++x)
            shape[x] += sourceAlpha[x] - shape[x] * sourceAlpha[x];
    }
    if (type && layers_.typeGamma > 0.f && mode == BlendMode::Normal && !space_.linear &&
        !space_.inkValues) {
        CompositeNormalGammaRow(space_.channels, color + at, alpha + first, sourceColor + at,
                                sourceAlpha + first, count, layers_.typeGamma, steps_);
        return;
    }
    if ((mode == BlendMode::Normal || mode == BlendMode::Dissolve) && !space_.linear) {
        // The blended colour is the source's own: no blending to do (32-bit
        // sources are clamped by the blending first).
        CompositeNormalRow(space_.channels, color + at, alpha + first, sourceColor + at,
                           sourceAlpha + first, count, steps_);
        return;
    }
    // A piece at a time, so that the blended colours are still in the
    // nearest cache when they are composited.
    const size_t channels = size_t(space_.channels);
    for (size_t piece = first; piece <= last; piece += kPiece) {
        const size_t pixels = std::min(kPiece, last + 1 - piece);
        BlendRow(mode, space_, color + piece * channels, sourceColor + piece * channels,
                 blended_.data(), pixels, fill);
        CompositeRow(space_.channels, color + piece * channels, alpha + piece,
                     sourceColor + piece * channels, sourceAlpha + piece, blended_.data(), pixels,
                     steps_);
    }
}

void Compositor::renderNode(Node& node, int depth, float* color, float* alpha, uint32_t y,
                            const float* clip, float* shape) {
    const Layer& layer = layers_.layers[node.index];
    if (!layer.visible || !layer.needs.empty() || Opacity(node, layer) <= 0.f)
        return;
    if (layer.adjustment && !node.group) {
        if (node.clipped.empty()) {
            adjustBelow(node, color, y, clip);
            return;
        }
        // Layers clipped to an adjustment act where its masks let it act.
        Level& here = level(depth);
        adjustBelow(node, color, y, clip, here.mask.data());
        for (Node& clipped : node.clipped)
            renderNode(clipped, depth + 1, color, alpha, y, here.mask.data(), nullptr);
        return;
    }
    if (node.base || !node.clipped.empty()) {
        renderClipping(node, depth, color, alpha, y, clip, shape);
        return;
    }
    const float opacity = Opacity(node, layer);
    // A pass-through group whose fill opacity is not full and which holds
    // an adjustment is composited as a group of its own, laid in Normal
    // mode: its adjustments act on its layers alone (psd-tools'
    // passthrough_fill_adjustment.psd: 64 dB so). Without an adjustment it
    // stays pass-through (passthrough_fill_blendmode.psd loses 3 dB
    // isolated).
    const bool isolated =
        node.group && layer.blend == BlendMode::PassThrough && layer.fillOpacity < 255 &&
        std::any_of(node.children.begin(), node.children.end(), [this](const Node& child) {
            return !child.group && layers_.layers[child.index].adjustment.has_value();
        });
    if (node.group && layer.blend == BlendMode::PassThrough && !clip && !isolated) {
        if (opacity >= 1.f && !HasMask(layer)) {
            renderList(node.children, depth + 1, color, alpha, y, shape);
            return;
        }
        passThrough(node, depth, color, alpha, y, shape);
        return;
    }
    float* sourceColor = nullptr;
    float* sourceAlpha = nullptr;
    if (!renderContent(node, depth, y, sourceColor, sourceAlpha))
        return;
    if (!node.group && node.source && !node.source->effects().empty()) {
        layWithEffects(node, depth, color, alpha, y, clip, shape, sourceColor, sourceAlpha);
        return;
    }
    const float fill = node.group ? 1.f : float(layer.fillOpacity) / 255.f;
    const bool inside = FillActsInsideBlend(layer.blend);
    // A layer's row holds only the columns its source wrote; a group's, all.
    const size_t from = node.group ? 0 : sourceFrom_;
    const size_t to = node.group ? width_ : sourceTo_;
    lay(isolated ? BlendMode::Normal : layer.blend, inside ? fill : 1.f,
        inside ? opacity : opacity * fill, clip, color, alpha, sourceColor, sourceAlpha, y, shape,
        from, to, layer.isType && !node.group);
}

void Compositor::adjustBelow(Node& node, float* color, uint32_t y, const float* clip,
                             float* covered) {
    const Layer& layer = layers_.layers[node.index];
    if (!node.opened) {
        node.opened = true;
        node.source = open_(node.index);
    }
    if (!node.source || !node.source->adjusts()) {
        if (covered)
            std::fill(covered, covered + width_, 0.f);
        return;
    }
    const size_t channels = size_t(space_.channels);
    float* coverage = sourceAlpha_.data();
    float* adjusted = sourceColor_.data();
    node.source->row(y, adjusted, coverage);
    const bool inside = FillActsInsideBlend(layer.blend);
    const float fill = float(layer.fillOpacity) / 255.f;
    const float factor = Opacity(node, layer) * (inside ? 1.f : fill);
    for (size_t x = 0; x < width_; ++x) {
        const float mask = std::max(0.f, std::min(coverage[x], 1.f));  // NaN too goes to 0
        if (covered)
            covered[x] = mask * (clip ? clip[x] : 1.f);
        coverage[x] = mask * factor * (clip ? clip[x] : 1.f);
    }
    std::copy(color, color + size_t(width_) * channels, adjusted);
    node.source->adjust(adjusted, width_);
    // The coverage spread to every sample of its pixel, so that laying back
    // is one loop over samples, four at a time.
    float* spread = expanded_.data();
    for (size_t from = 0; from < width_; from += kPiece) {
        const size_t pixels = std::min(kPiece, size_t(width_) - from);
        const float* target = adjusted + from * channels;
        if (layer.blend != BlendMode::Normal) {
            BlendRow(layer.blend, space_, color + from * channels, target, blended_.data(), pixels,
                     inside ? fill : 1.f);
            target = blended_.data();
        }
        for (size_t p = 0; p < pixels; ++p) {
            for (size_t i = 0; i < channels; ++i)
                spread[p * channels + i] = coverage[from + p];
        }
        MixTowards(color + from * channels, target, spread, pixels * channels, steps_);
    }
}

// The children go straight onto the rows below; the group's opacity and
// mask then take the result back towards the rows as they were before the
// group, once, so the group's contents are not laid twice. `shape`, when
// given, gathers how much of each pixel the group covers.
void Compositor::passThrough(Node& node, int depth, float* color, float* alpha, uint32_t y,
                             float* shape) {
    const Layer& layer = layers_.layers[node.index];
    Level& here = level(depth);
    const size_t channels = size_t(space_.channels);
    std::copy(color, color + size_t(width_) * channels, here.beforeColor.begin());
    std::copy(alpha, alpha + width_, here.beforeAlpha.begin());
    if (shape)
        std::fill(here.shape.begin(), here.shape.end(), 0.f);
    renderList(node.children, depth + 1, color, alpha, y, shape ? here.shape.data() : nullptr);

    const float opacity = Opacity(node, layer);
    const bool masked = readSource(node, y, sourceColor_.data(), sourceAlpha_.data());
    mixRows(here.beforeColor.data(), here.beforeAlpha.data(),
            masked ? sourceAlpha_.data() : nullptr, opacity, color, alpha);
    if (shape) {
        for (size_t x = 0; x < width_; ++x) {
            const float covered = here.shape[x] * opacity * (masked ? sourceAlpha_[x] : 1.f);
            shape[x] += covered - shape[x] * covered;
        }
    }
}

// color/alpha become before + (color/alpha - before) * k * factor, premultiplied.
void Compositor::mixRows(const float* beforeColor, const float* beforeAlpha, const float* k,
                         float factor, float* color, float* alpha) const {
    const size_t channels = size_t(space_.channels);
    for (size_t x = 0; x < width_; ++x) {
        const float t = k ? factor * k[x] : factor;
        const float a0 = beforeAlpha[x];
        const float a1 = alpha[x];
        const float a = a0 + (a1 - a0) * t;
        for (size_t c = 0; c < channels; ++c) {
            const size_t i = x * channels + c;
            const float premultiplied =
                a0 * beforeColor[i] + (a1 * color[i] - a0 * beforeColor[i]) * t;
            color[i] = a > 0.f ? premultiplied / a : color[i];
        }
        alpha[x] = a;
    }
}

void Compositor::renderClipping(Node& base, int depth, float* color, float* alpha, uint32_t y,
                                const float* clip, float* shape) {
    const Layer& layer = layers_.layers[base.index];
    Level& here = level(depth);
    const float opacity = Opacity(base, layer);

    if (base.group && layer.blend == BlendMode::PassThrough && !clip) {
        // A pass-through base blends its contents onto the rows below; its
        // clipped layers blend on that result as if the group covered the
        // whole pixel, and the group's coverage S then mixes the outcome
        // with the rows as they were before the group. With nothing clipped
        // showing this gives the group's own result back; so Photoshop's
        // composites show it, at full and at partial coverage.
        std::fill(here.mask.begin(), here.mask.end(), 0.f);
        passThrough(base, depth, color, alpha, y, here.mask.data());
        if (shape) {
            for (size_t x = 0; x < width_; ++x)
                shape[x] += here.mask[x] - shape[x] * here.mask[x];
        }
        const size_t channels = size_t(space_.channels);
        // The group at full coverage: before + (after - before) / S, premultiplied.
        for (size_t x = 0; x < width_; ++x) {
            const float s = here.mask[x];
            if (!(s > 1e-4f))
                continue;
            const float a0 = here.beforeAlpha[x];
            const float a = std::clamp(a0 + (alpha[x] - a0) / s, 0.f, 1.f);
            for (size_t c = 0; c < channels; ++c) {
                const size_t i = x * channels + c;
                const float before = a0 * here.beforeColor[i];
                const float full = before + (alpha[x] * color[i] - before) / s;
                color[i] = a > 0.f ? full / a : color[i];
            }
            alpha[x] = a;
        }
        for (Node& clipped : base.clipped)
            renderNode(clipped, depth + 1, color, alpha, y, nullptr, nullptr);
        mixRows(here.beforeColor.data(), here.beforeAlpha.data(), here.mask.data(), 1.f, color,
                alpha);
        return;
    }

    float* baseColor = nullptr;
    float* baseAlpha = nullptr;
    const bool covered = renderContent(base, depth, y, baseColor, baseAlpha);
    // Clipped layers still read their rows where the base covers nothing,
    // so that their sources see every row they cover.
    if (!covered) {
        std::fill(here.mask.begin(), here.mask.end(), 0.f);
    } else {
        std::copy(baseAlpha, baseAlpha + width_, here.mask.begin());
        if (baseColor != here.color.data())
            std::copy(baseColor, baseColor + here.color.size(), here.color.begin());
        if (!base.group) {
            // Beyond the columns the base's source wrote it covers nothing.
            const size_t channels = size_t(space_.channels);
            std::fill(here.mask.begin(), here.mask.begin() + std::ptrdiff_t(sourceFrom_), 0.f);
            std::fill(here.mask.begin() + std::ptrdiff_t(sourceTo_), here.mask.end(), 0.f);
            std::fill(here.color.begin(),
                      here.color.begin() + std::ptrdiff_t(sourceFrom_ * channels), 0.f);
            std::fill(here.color.begin() + std::ptrdiff_t(sourceTo_ * channels), here.color.end(),
                      0.f);
        }
    }

    const float fill = base.group ? 1.f : float(layer.fillOpacity) / 255.f;
    const bool inside = FillActsInsideBlend(layer.blend);
    // A base's layer effects, as Photoshop's composites of psd-tools'
    // advanced-blending.psd and effects/stroke-composite.psd show them:
    // those below it on the rows first; the interior ones on the base
    // alone, under the clipped layers, when these blend on their own, but
    // over the whole clipping group when it blends as a group; the stroke
    // above all; the base's opacity on the whole.
    const std::vector<EffectPart>* effects =
        !base.group && covered && base.source && !base.source->effects().empty()
            ? &base.source->effects()
            : nullptr;
    const size_t from = sourceFrom_, to = sourceTo_;  // the base's, before its clipped layers'

    if (!layer.blendClippedAsGroup) {
        // Each layer with its own mode on the rows below: the base as if it
        // covered the pixel, the clipped layers on that, and the base's
        // coverage and opacity then mixing the outcome with the rows as
        // they were. So Photoshop's composites show it: limiting each
        // clipped layer's alpha instead lets the base show through them.
        // The effects outside the content take the opacity on their own.
        if (effects) {
            layEffects(*effects, EffectPart::Place::Below, color, alpha, y, clip, shape, from, to,
                       opacity);
        }
        const size_t n = size_t(width_) * size_t(space_.channels);
        std::copy(color, color + n, here.beforeColor.begin());
        std::copy(alpha, alpha + width_, here.beforeAlpha.begin());
        std::fill(here.alpha.begin(), here.alpha.end(), 1.f);
        // Interior effects blended as a group join the base before its fill and mode.
        if (effects && layer.blendInteriorElements) {
            layEffects(*effects, EffectPart::Place::Inside, here.color.data(), here.alpha.data(), y,
                       nullptr, nullptr, from, to);
        }
        lay(layer.blend, inside ? fill : 1.f, inside ? 1.f : fill, nullptr, color, alpha,
            here.color.data(), here.alpha.data(), y, nullptr);
        if (effects && !layer.blendInteriorElements) {
            layEffects(*effects, EffectPart::Place::Inside, color, alpha, y, nullptr, nullptr, from,
                       to);
        }
        for (Node& clipped : base.clipped)
            renderNode(clipped, depth + 1, color, alpha, y, nullptr, nullptr);
        for (size_t x = 0; x < width_; ++x)
            here.mask[x] *= clip ? opacity * clip[x] : opacity;
        mixRows(here.beforeColor.data(), here.beforeAlpha.data(), here.mask.data(), 1.f, color,
                alpha);
        if (shape) {
            for (size_t x = 0; x < width_; ++x)
                shape[x] += here.mask[x] - shape[x] * here.mask[x];
        }
        if (effects) {
            layEffects(*effects, EffectPart::Place::Above, color, alpha, y, clip, shape, from, to,
                       opacity);
        }
        return;
    }

    // The base's pixels as if it covered everything, the clipped layers on
    // them, and only then the base's coverage as the mask of the whole.
    float whole = opacity;
    if (effects) {
        if (opacity < 1.f) {
            std::copy(color, color + size_t(width_) * size_t(space_.channels),
                      here.beforeColor.begin());
            std::copy(alpha, alpha + width_, here.beforeAlpha.begin());
            whole = 1.f;
        }
        layEffects(*effects, EffectPart::Place::Below, color, alpha, y, clip, shape, from, to);
    }
    const bool groupFill = layer.blendInteriorElements && !inside;
    const float inner = inside || groupFill ? 1.f : fill;
    std::fill(here.alpha.begin(), here.alpha.end(), inner);
    for (Node& clipped : base.clipped)
        renderNode(clipped, depth + 1, here.color.data(), here.alpha.data(), y, nullptr, nullptr);
    if (effects) {
        layEffects(*effects, EffectPart::Place::Inside, here.color.data(), here.alpha.data(), y,
                   nullptr, nullptr, from, to);
    }
    for (size_t x = 0; x < width_; ++x)
        here.alpha[x] *= here.mask[x];
    lay(layer.blend, inside ? fill : 1.f, groupFill ? whole * fill : whole, clip, color, alpha,
        here.color.data(), here.alpha.data(), y, shape);
    if (effects) {
        layEffects(*effects, EffectPart::Place::Above, color, alpha, y, clip, shape, from, to);
        if (opacity < 1.f)
            mixRows(here.beforeColor.data(), here.beforeAlpha.data(), nullptr, opacity, color,
                    alpha);
    }
}

// Photoshop's order (LayerEffectsSource.cpp): the parts below on the rows;
// the content under its fill and the interior effects on a copy of them as
// if the content covered every pixel, the content's coverage then mixing
// that copy into the rows; the parts above; and the layer's opacity taking
// the whole back towards the rows as they were.
void Compositor::layWithEffects(Node& node, int depth, float* color, float* alpha, uint32_t y,
                                const float* clip, float* shape, float* sourceColor,
                                float* sourceAlpha) {
    const Layer& layer = layers_.layers[node.index];
    const std::vector<EffectPart>& parts = node.source->effects();
    Level& here = level(depth);
    const size_t channels = size_t(space_.channels);
    const size_t from = sourceFrom_, to = sourceTo_;
    const float opacity = Opacity(node, layer);
    if (opacity < 1.f) {
        std::copy(color, color + size_t(width_) * channels, here.beforeColor.begin());
        std::copy(alpha, alpha + width_, here.beforeAlpha.begin());
    }
    auto layParts = [&](EffectPart::Place place, float* onColor, float* onAlpha, const float* limit,
                        float* gather) {
        layEffects(parts, place, onColor, onAlpha, y, limit, gather, from, to);
    };
    layParts(EffectPart::Place::Below, color, alpha, clip, shape);

    std::copy(color + from * channels, color + to * channels,
              here.color.begin() + std::ptrdiff_t(from * channels));
    std::copy(alpha + from, alpha + to, here.alpha.begin() + std::ptrdiff_t(from));
    std::fill(here.mask.begin() + std::ptrdiff_t(from), here.mask.begin() + std::ptrdiff_t(to),
              1.f);
    const float fill = float(layer.fillOpacity) / 255.f;
    // A group with effects passing through is laid as a normal layer.
    const BlendMode mode = layer.blend == BlendMode::PassThrough ? BlendMode::Normal : layer.blend;
    const bool inside = FillActsInsideBlend(mode);
    // "Blend interior effects as group": they join the content before its
    // fill and mode, rather than lying over them at full strength.
    if (layer.blendInteriorElements)
        layParts(EffectPart::Place::Inside, sourceColor, here.mask.data(), nullptr, nullptr);
    lay(mode, inside ? fill : 1.f, inside ? 1.f : fill, nullptr, here.color.data(),
        here.alpha.data(), sourceColor, here.mask.data(), y, nullptr, from, to);
    if (!layer.blendInteriorElements)
        layParts(EffectPart::Place::Inside, here.color.data(), here.alpha.data(), nullptr, nullptr);
    // The content's coverage (and the clip) mixes the copy into the rows.
    for (size_t x = from; x < to; ++x) {
        const float k = sourceAlpha[x] * (clip ? clip[x] : 1.f);
        if (!(k > 0.f))
            continue;
        const float a0 = alpha[x];
        const float a1 = here.alpha[x];
        const float a = a0 + (a1 - a0) * k;
        for (size_t c = 0; c < channels; ++c) {
            const size_t i = x * channels + c;
            const float premultiplied = a0 * color[i] + (a1 * here.color[i] - a0 * color[i]) * k;
            float v = a > 0.f ? premultiplied / a : here.color[i];
            color[i] = steps_ > 0.f ? RoundTo(v, steps_, 1.f / steps_) : v;
        }
        alpha[x] = a;
        if (shape)
            shape[x] += k - shape[x] * k;
    }
    layParts(EffectPart::Place::Above, color, alpha, clip, shape);
    if (opacity < 1.f)
        mixRows(here.beforeColor.data(), here.beforeAlpha.data(), nullptr, opacity, color, alpha);
}

void Compositor::layEffects(const std::vector<EffectPart>& parts, EffectPart::Place place,
                            float* color, float* alpha, uint32_t y, const float* clip, float* shape,
                            size_t from, size_t to, float factor) {
    for (const EffectPart& part : parts) {
        if (part.place == place) {
            lay(part.mode, 1.f, factor, clip, color, alpha, part.color, part.alpha, y, shape, from,
                to);
        }
    }
}

}  // namespace engine
