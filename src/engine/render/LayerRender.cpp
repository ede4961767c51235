#include "LayerRender.h"

#include "Adjustments.h"
#include "Fills.h"
#include "LayerEffectsSource.h"
#include "Stroke.h"

#include "Compositor.h"
#include "LayerChannelRows.h"
#include "LayerRecords.h"
#include "MaskRows.h"
#include "RowCoding.h"
#include "WorkCount.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace engine {

namespace {

constexpr char kSaveWithComposite[] =
    "save the document with \"Maximize Compatibility\" turned on.";
// A document that has its composite was asked for its layers (the
// converter's --render layers): saving again would not help.
constexpr char kConvertComposite[] =
    "convert the document's stored composite instead (--render composite).";

const char* Advice(const PsdDocument& document) {
    return document.hasRealComposite ? kConvertComposite : kSaveWithComposite;
}

// "1st", "2nd", "3rd", "4th", "11th", "21st"...
std::string Ordinal(size_t n) {
    const char* suffix = "th";
    if (n % 100 < 11 || n % 100 > 13) {
        suffix = n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    }
    return std::to_string(n) + suffix;
}

// A layer as the message names it: by its name, or, without one, by its
// place in the Layers panel, counted from the bottom (the hidden records
// that close groups are not in the panel).
std::string LayerTitle(const LayerList& layers, size_t index) {
    const Layer& layer = layers.layers[index];
    if (!layer.name.empty()) {
        return "Layer " + QuotedName(layer.name);
    }
    size_t place = 0;
    for (size_t i = 0; i <= index; ++i) {
        place += layers.layers[i].kind == Layer::Kind::GroupEnd ? 0u : 1u;
    }
    return "The " + Ordinal(place) + " layer from the bottom";
}

// Duotone documents hold one channel of grey values, blended as Grayscale's
// are; the composite's own conversion then draws them in their inks.
bool Renderable(ColorMode mode) {
    return mode == ColorMode::RGB || mode == ColorMode::Grayscale || mode == ColorMode::CMYK ||
           mode == ColorMode::Lab || mode == ColorMode::Duotone;
}

// Lab documents blend their encoded L, a and b as they stand, which is what
// the normal blend does with any channel; what the other modes make of a and
// b no real file has shown us yet.
bool BlendsIn(ColorMode mode, BlendMode blend) {
    return mode != ColorMode::Lab || blend == BlendMode::Normal || blend == BlendMode::Dissolve ||
           blend == BlendMode::PassThrough;
}

// Whether the layer at index shows: it and every group around it visible.
std::vector<bool> Shown(const LayerList& list) {
    std::vector<bool> shown(list.layers.size(), false);
    // Walked top to bottom, a GroupStart opens a group and its GroupEnd closes it.
    std::vector<bool> groups;
    for (size_t i = list.layers.size(); i-- > 0;) {
        const Layer& layer = list.layers[i];
        const bool inside = std::all_of(groups.begin(), groups.end(), [](bool v) { return v; });
        switch (layer.kind) {
            case Layer::Kind::GroupStart:
                shown[i] = inside && layer.visible;
                groups.push_back(layer.visible);
                break;
            case Layer::Kind::GroupEnd:
                if (!groups.empty()) {
                    groups.pop_back();
                }
                break;
            case Layer::Kind::Pixels:
                shown[i] = inside && layer.visible;
                break;
        }
    }
    return shown;
}

// Which records lie within a group (a group's own start record within an
// outer one).
std::vector<bool> InsideGroup(const LayerList& list) {
    std::vector<bool> inside(list.layers.size(), false);
    size_t open = 0;
    for (size_t i = list.layers.size(); i-- > 0;) {
        const Layer::Kind kind = list.layers[i].kind;
        if (kind == Layer::Kind::GroupEnd) {
            open -= open > 0 ? 1 : 0;
            continue;
        }
        inside[i] = open > 0;
        open += kind == Layer::Kind::GroupStart ? 1 : 0;
    }
    return inside;
}

// SamplesToFloats' reverse, from every stride-th float of in: 8 and 16 bits rounded and
// clamped to 0..1, 32 bits as they are.
void FloatsToSamples(const float* in, size_t stride, size_t count, int depth, uint8_t* row) {
    if (depth == 8) {
        for (size_t x = 0; x < count; ++x) {
            row[x] = uint8_t(std::clamp(in[x * stride], 0.0f, 1.0f) * 255.0f + 0.5f);
        }
    } else if (depth == 16) {
        for (size_t x = 0; x < count; ++x) {
            const uint16_t v = uint16_t(std::clamp(in[x * stride], 0.0f, 1.0f) * 65535.0f + 0.5f);
            row[2 * x] = uint8_t(v >> 8);
            row[2 * x + 1] = uint8_t(v);
        }
    } else {
        for (size_t x = 0; x < count; ++x) {
            uint32_t bits;
            std::memcpy(&bits, &in[x * stride], sizeof bits);
            uint8_t* p = row + 4 * x;
            p[0] = uint8_t(bits >> 24);
            p[1] = uint8_t(bits >> 16);
            p[2] = uint8_t(bits >> 8);
            p[3] = uint8_t(bits);
        }
    }
}

const LayerChannel* ChannelOf(const Layer& layer, int16_t id) {
    for (const LayerChannel& channel : layer.channels) {
        if (channel.id == id) {
            return &channel;
        }
    }
    return nullptr;
}

// The masks of a layer or a group as one coverage row: its pixel mask (the
// user mask; the real user mask when -2 holds the vector mask's raster form)
// and its vector mask, drawn from its path.
class Masks {
public:
    Masks(const PsdDocument& document, const Layer& layer) : width_(document.width) {
        const RasterMask* pixels = nullptr;
        const LayerChannel* channel = nullptr;
        const RasterMask* vectorSettings = nullptr;
        if (layer.userMask && layer.userMask->fromVector) {
            vectorSettings = &*layer.userMask;
            if (layer.realMask && ChannelOf(layer, -3) != nullptr) {
                pixels = &*layer.realMask;
                channel = ChannelOf(layer, -3);
            }
        } else if (layer.userMask && ChannelOf(layer, -2) != nullptr) {
            pixels = &*layer.userMask;
            channel = ChannelOf(layer, -2);
        }
        if (pixels != nullptr && !pixels->disabled) {
            rows_ = std::make_unique<LayerChannelRows>(document, *channel,
                                                       uint32_t(pixels->rect.width()),
                                                       uint32_t(pixels->rect.height()));
            LayerChannelRows* rows = rows_.get();
            raster_ =
                std::make_unique<MaskRows>(*pixels, document.depth, layer.rect, document.width,
                                           document.height, [rows](uint8_t* into) {
                                               if (into != nullptr) {
                                                   rows->next(into);
                                               } else {
                                                   rows->skip();
                                               }
                                           });
        }
        if (layer.vectorMask && !layer.vectorMask->disabled && !layer.pixelsHoldShape) {
            vector_ = std::make_unique<VectorMaskRows>(
                *layer.vectorMask, vectorSettings ? vectorSettings->density : 1.0,
                vectorSettings ? vectorSettings->feather : 0.0, document.width, document.height);
        }
        if (raster_ || vector_) {
            row_.resize(width_);
        }
    }

    bool any() const { return raster_ || vector_; }

    // Multiplies coverage by the masks' row y; rows asked for in increasing order.
    void apply(uint32_t y, float* coverage) {
        // The mask rows go through every row in turn: those the layer was
        // not asked for are passed over (a feather still blurs the ones its
        // later rows reach).
        for (; next_ < y; ++next_) {
            if (raster_) {
                raster_->skip();
            }
            if (vector_) {
                vector_->skip();
            }
        }
        next_ = y + 1;
        if (raster_) {
            raster_->row(y, row_.data());
            for (size_t x = 0; x < width_; ++x) {
                coverage[x] *= row_[x];
            }
        }
        if (vector_) {
            vector_->row(y, row_.data());
            for (size_t x = 0; x < width_; ++x) {
                coverage[x] *= row_[x];
            }
        }
    }

private:
    size_t width_;
    std::unique_ptr<LayerChannelRows> rows_;
    std::unique_ptr<MaskRows> raster_;
    std::unique_ptr<VectorMaskRows> vector_;
    std::vector<float> row_;
    uint32_t next_ = 0;  // the masks' next row
};

// A group's masks, as the compositor asks for them: coverage only.
class GroupMaskSource : public LayerSource {
public:
    GroupMaskSource(const PsdDocument& document, const Layer& group)
        : width_(document.width), masks_(document, group) {}

    bool any() const { return masks_.any(); }

    void row(uint32_t y, float*, float* coverage) override {
        std::fill(coverage, coverage + width_, 1.0f);
        masks_.apply(y, coverage);
    }

private:
    size_t width_;
    Masks masks_;
};

// A fill without pixels: its paint on every pixel, through its masks.
class FillSource : public LayerSource {
public:
    FillSource(const PsdDocument& document, const Layer& layer, const LayerList& layers)
        : paint_(MakeFillPaint(layer, layers, document)), masks_(document, layer) {
        if (layer.stroke) {
            stroke_ = std::make_unique<StrokeRows>(layer, document);
        }
    }

    void row(uint32_t y, float* color, float* coverage) override {
        paint_->row(y, color, coverage);
        masks_.apply(y, coverage);
        if (stroke_) {
            stroke_->apply(y, color, coverage);
        }
    }

private:
    std::unique_ptr<FillPaint> paint_;
    Masks masks_;
    std::unique_ptr<StrokeRows> stroke_;
};

// An adjustment layer: its masks' coverage, and its function.
class AdjustmentSource : public LayerSource {
public:
    AdjustmentSource(const PsdDocument& document, const Layer& layer,
                     std::unique_ptr<Adjustment> adjustment)
        : width_(document.width), masks_(document, layer), adjustment_(std::move(adjustment)) {}

    void row(uint32_t y, float*, float* coverage) override {
        std::fill(coverage, coverage + width_, 1.0f);
        masks_.apply(y, coverage);
    }
    bool adjusts() const override { return true; }
    void adjust(float* color, size_t pixels) override { adjustment_->apply(color, pixels); }

private:
    size_t width_;
    Masks masks_;
    std::unique_ptr<Adjustment> adjustment_;
};

// One pixel layer's colour and coverage, a document row at a time: its
// channels read a row at a time inside its rectangle, its masks applied.
class PixelSource : public LayerSource {
public:
    PixelSource(const PsdDocument& document, const Layer& layer)
        : document_(document),
          layer_(layer),
          colors_(document.colorChannels()),
          layerWidth_(uint32_t(layer.rect.width())),
          layerHeight_(uint32_t(layer.rect.height())),
          masks_(document, layer) {
        if (empty()) {
            return;
        }
        for (int c = 0; c < colors_; ++c) {
            channels_.push_back(open(ChannelOf(layer, int16_t(c))));
        }
        alpha_ = open(ChannelOf(layer, -1));
        // Only the channels there are hold a stored row (each opened, and so
        // its width checked, first), with room past it for RLE rows to be
        // unpacked in place; a missing one reads as zeros over the columns
        // of the document the layer covers, whatever width it claims.
        const size_t bytes = size_t(document.depth / 8);
        stored_ = size_t(layerWidth_) * bytes + kRowSlack;
        if (alpha_) {
            samples_.assign(stored_, 0);
        }
        const int64_t shown = std::min<int64_t>(layer.rect.right, document.width) -
                              std::max<int64_t>(layer.rect.left, 0);
        zeros_.assign(size_t(std::max<int64_t>(shown, 0)) * bytes, 0);
        // (A layer wholly left of the document never reads them.)
        const size_t skip = std::min(
            stored_, size_t(std::max<int64_t>(0, -layer.rect.left)) * size_t(document.depth / 8));
        colorSamples_.resize(channels_.size());
        for (size_t c = 0; c < size_t(colors_); ++c) {
            if (channels_[c]) {
                colorSamples_[c].assign(stored_, 0);
                rowStarts_.push_back(colorSamples_[c].data() + skip);
            } else {
                rowStarts_.push_back(zeros_.data());
            }
        }
    }

    std::pair<size_t, size_t> columns() const override {
        const int64_t from = std::max<int64_t>(0, layer_.rect.left);
        const int64_t to = std::min<int64_t>(document_.width, layer_.rect.right);
        return from < to ? std::pair<size_t, size_t>(size_t(from), size_t(to))
                         : std::pair<size_t, size_t>(0, 0);
    }

    // A layer without pixels draws nothing, and so does one without any
    // channel: it stores nothing to draw, whatever rectangle it claims.
    bool empty() const { return layerWidth_ == 0 || layerHeight_ == 0 || layer_.channels.empty(); }

    void row(uint32_t y, float* color, float* coverage) override {
        const size_t width = document_.width;
        const int64_t inside = int64_t(y) - layer_.rect.top;
        const int64_t from = std::max<int64_t>(0, layer_.rect.left);
        const int64_t to = std::min<int64_t>(int64_t(width), layer_.rect.right);
        // Only the layer's own columns are written (columns()): the rest of
        // the row is the compositor's to leave alone.
        if (empty() || inside < 0 || inside >= int64_t(layerHeight_)) {
            if (from < to) {
                std::fill(color + size_t(from) * size_t(colors_),
                          color + size_t(to) * size_t(colors_), 0.0f);
                std::fill(coverage + from, coverage + to, 0.0f);
            }
            return;
        }
        // Rows the compositor had no use for (another worker's, or hidden
        // ones) are passed over; the row itself goes straight into the
        // compositor's rows.
        if (!anyChannel()) {
            next_ = uint32_t(inside);  // nothing to pass over
        }
        while (next_ < uint32_t(inside)) {
            skipRow();
        }
        ++next_;
        if (from >= to) {
            skipRowData();
            masks_.apply(y, coverage);
            return;
        }
        const size_t skip = size_t(from - layer_.rect.left);
        const size_t count = size_t(to - from);
        const size_t bytes = size_t(document_.depth / 8);
        // Every channel's stored row, then all of them to pixels at once
        // (a missing channel reads as zeros).
        for (size_t c = 0; c < size_t(colors_); ++c) {
            if (channels_[c]) {
                channels_[c]->next(colorSamples_[c].data(), true);
            }
        }
        SamplesToPixels(rowStarts_.data(), size_t(colors_), count, document_.depth,
                        color + size_t(from) * size_t(colors_));
        if (alpha_) {
            alpha_->next(samples_.data(), true);
            SamplesToFloats(samples_.data() + skip * bytes, count, document_.depth, coverage + from,
                            1);
        } else {
            std::fill(coverage + from, coverage + to, 1.0f);
        }
        masks_.apply(y, coverage);
    }

private:
    std::unique_ptr<LayerChannelRows> open(const LayerChannel* channel) {
        if (channel == nullptr) {
            return nullptr;
        }
        return std::make_unique<LayerChannelRows>(document_, *channel, layerWidth_, layerHeight_);
    }

    bool anyChannel() const {
        return alpha_ || std::any_of(channels_.begin(), channels_.end(),
                                     [](const auto& channel) { return channel != nullptr; });
    }

    // Reads past the layer's next row.
    void skipRow() {
        skipRowData();
        ++next_;
        CountWork();
    }
    void skipRowData() {
        for (auto& channel : channels_) {
            if (channel) {
                channel->skip();
            }
        }
        if (alpha_) {
            alpha_->skip();
        }
    }

    const PsdDocument& document_;
    const Layer& layer_;
    int colors_;
    uint32_t layerWidth_;
    uint32_t layerHeight_;
    uint32_t next_ = 0;  // the layer's next row to read
    Masks masks_;
    std::vector<std::unique_ptr<LayerChannelRows>> channels_;
    std::unique_ptr<LayerChannelRows> alpha_;
    size_t stored_ = 0;                               // bytes of a stored row and its room past it
    std::vector<uint8_t> samples_;                    // the transparency's stored row
    std::vector<std::vector<uint8_t>> colorSamples_;  // each colour channel's, if it has one
    std::vector<uint8_t> zeros_;             // a missing channel's row, over the columns shown
    std::vector<const uint8_t*> rowStarts_;  // each from the document's first column
};

std::unique_ptr<LayerSource> OpenSource(const PsdDocument& document, const LayerList& layers,
                                        size_t index);

// A group with layer effects, drawn as one layer whose pixels are its
// layers composited on their own (a compositor of its own, so that the
// effects may read its rows ahead of those laid), through its masks.
class GroupSource : public LayerSource {
public:
    GroupSource(const PsdDocument& document, const LayerList& layers, size_t index, size_t end)
        : document_(document),
          width_(document.width),
          channels_(size_t(document.colorChannels())),
          masks_(document, layers.layers[index]),
          inner_(layers) {
        inner_.layers.assign(layers.layers.begin() + std::ptrdiff_t(end + 1),
                             layers.layers.begin() + std::ptrdiff_t(index));
        compositor_ = std::make_unique<Compositor>(
            inner_, int(channels_), false, document.width,
            [this](size_t i) { return OpenSource(document_, inner_, i); }, document.depth == 32,
            int(document.depth));
        onWhite_.resize(width_ * channels_);
        alpha_.resize(width_);
    }

    void row(uint32_t y, float* color, float* coverage) override {
        // The compositor lays its rows on white; taken off it again.
        compositor_->row(y, onWhite_.data(), alpha_.data());
        for (size_t x = 0; x < width_; ++x) {
            const float a = std::clamp(alpha_[x], 0.f, 1.f);
            coverage[x] = a;
            for (size_t c = 0; c < channels_; ++c) {
                const size_t i = x * channels_ + c;
                color[i] = a > 0.f ? std::clamp((onWhite_[i] - (1.f - a)) / a, 0.f, 1.f) : 0.f;
            }
        }
        masks_.apply(y, coverage);
    }

private:
    const PsdDocument& document_;
    size_t width_;
    size_t channels_;
    Masks masks_;
    LayerList inner_;
    std::unique_ptr<Compositor> compositor_;
    std::vector<float> onWhite_, alpha_;
};

// The record that ends the group starting at `index` (its GroupEnd, below
// it), or index itself when none does.
size_t GroupEndOf(const LayerList& layers, size_t index) {
    int nesting = 0;
    for (size_t i = index; i-- > 0;) {
        const Layer::Kind kind = layers.layers[i].kind;
        if (kind == Layer::Kind::GroupStart) {
            ++nesting;
        } else if (kind == Layer::Kind::GroupEnd && nesting-- == 0) {
            return i;
        }
    }
    return index;
}

std::unique_ptr<LayerSource> OpenSource(const PsdDocument& document, const LayerList& layers,
                                        size_t index) {
    const Layer& layer = layers.layers[index];
    if (layer.kind == Layer::Kind::GroupStart) {
        if (!layer.effects.empty()) {
            return WithEffects(
                document, layers, layer,
                std::make_unique<GroupSource>(document, layers, index, GroupEndOf(layers, index)));
        }
        auto mask = std::make_unique<GroupMaskSource>(document, layer);
        return mask->any() ? std::move(mask) : nullptr;
    }
    if (layer.adjustment) {
        auto adjustment = MakeAdjustment(*layer.adjustment, document);
        return adjustment
                   ? std::make_unique<AdjustmentSource>(document, layer, std::move(adjustment))
                   : nullptr;
    }
    if (layer.fill) {
        return WithEffects(document, layers, layer,
                           std::make_unique<FillSource>(document, layer, layers));
    }
    auto pixels = std::make_unique<PixelSource>(document, layer);
    return pixels->empty() ? nullptr : WithEffects(document, layers, layer, std::move(pixels));
}

}  // namespace

namespace {

// What an adjustment layer needs that is not rendered yet, or "": a kind,
// settings or a document not rendered, or a block that cannot be read.
std::string AdjustmentNeeds(const PsdDocument& document, const LayerList& layers, size_t index) {
    const Layer& layer = layers.layers[index];
    const std::string name = AdjustmentName(layer.adjustment->key);
    const std::string is =
        std::string("aeiou").find(name[0]) != std::string::npos ? "is an " : "is a ";
    try {
        if (!MakeAdjustment(*layer.adjustment, document)) {
            return is + name + " layer";
        }
    } catch (const FormatError& error) {
        return is + name + " layer that cannot be read (" + error.message + ")";
    }
    return {};
}

}  // namespace

std::string WhyLayersCannotRender(const PsdDocument& document, const LayerList& layers) {
    if (!Renderable(document.mode)) {
        return std::string("Documents in ") + ModeName(document.mode) +
               " mode cannot be rendered from their layers yet; " + Advice(document);
    }
    if (document.depth == 1) {
        return std::string("Documents of 1 bit cannot be rendered from their layers yet; ") +
               Advice(document);
    }
    const std::vector<bool> shown = Shown(layers);
    const std::vector<bool> grouped = InsideGroup(layers);
    // Top to bottom, so that the message names the layer a person sees first.
    for (size_t i = layers.layers.size(); i-- > 0;) {
        const Layer& layer = layers.layers[i];
        if (!shown[i]) {
            continue;
        }
        std::string needs = layer.needs;
        if (needs.empty()) {
            needs = EffectsNeeds(document, layers, i);
        }
        if (needs.empty() && layer.adjustment) {
            needs = AdjustmentNeeds(document, layers, i);
        }
        // Outside a group a knockout reaches the background, which no real
        // file has shown yet.
        if (needs.empty() && layer.knocksOut && !grouped[i]) {
            needs = "uses knockout outside a group";
        }
        if (needs.empty() && layer.fill) {
            try {
                MakeFillPaint(layer, layers, document);
            } catch (const FormatError& error) {
                needs = "has a fill that cannot be drawn (" + error.message + ")";
            }
            try {
                if (needs.empty() && layer.stroke) {
                    StrokeRows(layer, document);
                }
            } catch (const FormatError& error) {
                needs = "has a stroke that cannot be drawn (" + error.message + ")";
            }
        }
        if (needs.empty() && layer.kind != Layer::Kind::GroupEnd &&
            !BlendsIn(document.mode, layer.blend)) {
            needs = "has a blend mode other than normal in a Lab document";
        }
        if (needs.empty() &&
            std::any_of(layer.effects.begin(), layer.effects.end(),
                        [&](const LayerEffect& e) { return !BlendsIn(document.mode, e.mode); })) {
            needs = "has a layer effect with a blend mode other than normal in a Lab document";
        }
        if (!needs.empty()) {
            return LayerTitle(layers, i) + " " + needs + ", which cannot be rendered yet; " +
                   Advice(document);
        }
    }
    return {};
}

PsdDocument RenderedRows::AsRendered(const PsdDocument& document) {
    PsdDocument rendered = document;
    rendered.channels = document.colorChannels();
    rendered.channelDisplay.clear();
    rendered.hasLayerCount = false;
    rendered.layerCount = 0;
    rendered.firstExtraIsTransparency = false;
    return rendered;
}

// One worker's share of the rows: bands first, first + step, ... rendered by
// a compositor and layer sources of its own (its sources pass over the other
// workers' rows), into two band buffers it fills ahead of the writer. With
// a single worker the bands are rendered when asked for, on the caller's
// thread.
class RenderedRows::Worker {
public:
    Worker(const PsdDocument& document, const LayerList& layers, uint32_t first, uint32_t step,
           bool threaded)
        : document_(document), layers_(layers), next_(first), step_(step) {
        const int colors = document.colorChannels();
        compositor_ = std::make_unique<Compositor>(
            layers_, colors, false, document.width,
            [this](size_t index) { return OpenSource(document_, layers_, index); },
            document.depth == 32, int(document.depth));
        if (document.mode == ColorMode::Lab) {
            // White is L 100 with a and b at their middle, as stored.
            const float middle = document.depth == 16 ? 32768.f / 65535.f : 128.f / 255.f;
            compositor_->setPaper({1.f, middle, middle});
        }
        mixed_.resize(size_t(document.width) * size_t(colors));
        const size_t rowBytes = size_t(document.width) * size_t(document.depth / 8);
        // Rendering ahead of the writer takes two bands; rendering when
        // asked, one.
        for (size_t b = 0; b < (threaded ? bands_.size() : 1); ++b) {
            bands_[b].resize(size_t(colors) * kBandRows * rowBytes);
        }
        if (threaded) {
            thread_ = std::thread([this] { run(); });
        }
    }

    ~Worker() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stop_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
    }

    // The next band of this worker's share, once rendered; rethrows what
    // rendering it threw.
    const uint8_t* take() {
        if (!thread_.joinable()) {
            render(bands_[0].data());
            return bands_[0].data();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return rendered_ > taken_ || error_; });
        if (rendered_ == taken_) {
            std::rethrow_exception(error_);
        }
        return bands_[taken_ % bands_.size()].data();
    }

    // The band taken is done with: its buffer may take the next one.
    void release() {
        if (!thread_.joinable()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++taken_;
        }
        changed_.notify_all();
    }

private:
    void run() {
        const uint32_t bands = (document_.height + kBandRows - 1) / kBandRows;
        for (uint64_t made = 0; next_ < bands; ++made) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || made - taken_ < bands_.size(); });
                if (stop_) {
                    return;
                }
            }
            try {
                render(bands_[made % bands_.size()].data());
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                error_ = std::current_exception();
                changed_.notify_all();
                return;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++rendered_;
            }
            changed_.notify_all();
        }
    }

    // Renders band next_ into `into` and moves on to the worker's next band.
    void render(uint8_t* into) {
        const size_t width = document_.width;
        const size_t colors = mixed_.size() / width;
        const size_t rowBytes = width * size_t(document_.depth / 8);
        const uint32_t top = next_ * kBandRows;
        const uint32_t rows = std::min(kBandRows, document_.height - top);
        for (uint32_t r = 0; r < rows; ++r) {
            compositor_->row(top + r, mixed_.data());
            for (size_t c = 0; c < colors; ++c) {
                FloatsToSamples(mixed_.data() + c, colors, width, document_.depth,
                                into + (c * kBandRows + r) * rowBytes);
            }
        }
        next_ += step_;
    }

    const PsdDocument& document_;
    const LayerList& layers_;
    uint32_t next_;  // the next band to render
    uint32_t step_;
    std::unique_ptr<Compositor> compositor_;
    std::vector<float> mixed_;  // a composited row, colours interleaved
    std::array<std::vector<uint8_t>, 2> bands_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t rendered_ = 0;  // bands rendered, and taken by the writer
    uint64_t taken_ = 0;
    std::exception_ptr error_;
    bool stop_ = false;
};

RenderedRows::RenderedRows(const PsdDocument& document, int threads)
    : document_(document), layers_(ReadLayers(document)) {
    // A document without layers has nothing to render but would come out
    // white: its composite image is the whole picture.
    if (layers_.layers.empty()) {
        throw FormatError{
            "This document has no layers to render: its composite image is the whole picture."};
    }
    const std::string why = WhyLayersCannotRender(document, layers_);
    if (!why.empty()) {
        throw FormatError{why};
    }
    const uint32_t bands = (document.height + kBandRows - 1) / kBandRows;
    uint32_t count = threads > 0 ? uint32_t(threads) : std::thread::hardware_concurrency();
    count = std::clamp<uint32_t>(count, 1, std::max<uint32_t>(1, std::min(bands, kMaxThreads)));
    for (uint32_t w = 0; w < count; ++w) {
        workers_.push_back(std::make_unique<Worker>(document, layers_, w, count, count > 1));
    }
    rowBytes_ = size_t(document.width) * size_t(document.depth / 8);
}

RenderedRows::~RenderedRows() = default;

void RenderedRows::next() {
    if (y_ >= document_.height) {
        throw FormatError{"Every row of the rendered layers has been read."};
    }
    const uint32_t inBand = y_ % kBandRows;
    Worker& worker = *workers_[(y_ / kBandRows) % workers_.size()];
    if (inBand == 0) {
        if (y_ > 0) {
            workers_[(y_ / kBandRows - 1) % workers_.size()]->release();
        }
        band_ = worker.take();
    }
    ++y_;
}

const uint8_t* RenderedRows::rowOf(size_t listed) const {
    const uint32_t inBand = (y_ - 1) % kBandRows;
    return band_ + (listed * kBandRows + inBand) * rowBytes_;
}

}  // namespace engine
