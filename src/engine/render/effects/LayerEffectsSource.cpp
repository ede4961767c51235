// The order Photoshop lays a layer's effects in, its Layer Style dialog's
// list from the bottom up, as its composites of the corpus's documents with
// several effects show it (Compositor.cpp lays them): the drop shadow and
// the outer glow below the layer; the content under the fill opacity; then,
// inside the content's coverage, the overlays (pattern, gradient, colour),
// the satin, the inner glow and the inner shadow; the stroke on top. Every
// effect keeps its full strength whatever the fill opacity; the layer's
// opacity and masks act on the whole.
#include "LayerEffectsSource.h"

#include "EffectPaint.h"
#include "EffectRows.h"
#include "LayerEffects.h"
#include "Stroke.h"
#include "WorkCount.h"

#include <algorithm>

namespace engine {

namespace {

using Kind = LayerEffect::Kind;
using effects::EffectRows;

// The most a layer's effects may hold while its rows are drawn.
constexpr double kMostEffectBytes = 128.0 * 1024 * 1024;

struct Family {
    Kind kind;
    std::unique_ptr<EffectRows> (*make)(const LayerEffect&, const Layer&, size_t, size_t);
    std::string (*whyNot)(const LayerEffect&);  // nullptr: not drawn at all
    int order;                                  // the laying order within its place
};

const Family kFamilies[] = {
    {Kind::DropShadow, effects::MakeShadow, effects::WhyNotShadow, 0},
    {Kind::OuterGlow, effects::MakeGlow, effects::WhyNotGlow, 1},
    {Kind::PatternOverlay, effects::MakeOverlay, effects::WhyNotOverlay, 2},
    {Kind::GradientOverlay, effects::MakeOverlay, effects::WhyNotOverlay, 3},
    {Kind::ColorOverlay, effects::MakeOverlay, effects::WhyNotOverlay, 4},
    {Kind::Satin, nullptr, nullptr, 5},
    {Kind::InnerGlow, effects::MakeGlow, effects::WhyNotGlow, 6},
    {Kind::InnerShadow, effects::MakeShadow, effects::WhyNotShadow, 7},
    {Kind::Stroke, effects::MakeStroke, effects::WhyNotStroke, 8},
    {Kind::BevelEmboss, nullptr, nullptr, 9},
};

// A shape's own stroke drawn again above the interior effects, as
// Photoshop keeps it (psd2svg's color-overlay-3.psd: a colour overlay on
// a star leaves its green inside stroke green): its rows are the stroke's
// (StrokeRows), laid last of the interior effects, before the effects'
// stroke: inside the content, as the stroke's share of the content's
// coverage, which holds it already, so that its edges come out as stored.
class ShapeStrokeRows : public EffectRows {
public:
    ShapeStrokeRows() : EffectRows(EffectPart::Place::Inside) {}
    void draw(int64_t, const effects::CoverageWindow&, float*) override {}
};

constexpr int kShapeStrokeOrder = 8;  // the effects' stroke's: laid before it

const Family& FamilyOf(Kind kind);

// Whether the layer's effects draw its shape's stroke again: they do over
// interior effects they draw.
bool RedrawsShapeStroke(const Layer& layer) {
    return layer.stroke &&
           std::any_of(layer.effects.begin(), layer.effects.end(), [](const LayerEffect& e) {
               const Family& family = FamilyOf(e.kind);
               return family.make != nullptr && family.order > 1 &&
                      family.order < kShapeStrokeOrder;
           });
}

const Family& FamilyOf(Kind kind) {
    for (const Family& family : kFamilies) {
        if (family.kind == kind) {
            return family;
        }
    }
    return kFamilies[0];
}

class EffectsSource : public LayerSource {
public:
    EffectsSource(const PsdDocument& document, const LayerList& layers, const Layer& layer,
                  std::unique_ptr<LayerSource> content)
        : width_(document.width),
          height_(document.height),
          channels_(size_t(document.colorChannels())),
          content_(std::move(content)) {
        const int64_t reach = EffectsReach(layer);
        const auto [first, end] = content_->columns();
        const size_t to = std::min<size_t>(end, width_);
        const size_t from = std::min(first, to);
        from_ = size_t(std::max<int64_t>(0, int64_t(from) - reach));
        to_ = size_t(std::min<int64_t>(int64_t(width_), int64_t(to) + reach));
        if (from >= to) {
            from_ = to_ = 0;
        }
        // Photoshop lays the effects of a kind several times over (lmfx)
        // with the first listed on top.
        std::vector<const LayerEffect*> order;
        for (auto it = layer.effects.rbegin(); it != layer.effects.rend(); ++it) {
            order.push_back(&*it);
        }
        std::stable_sort(order.begin(), order.end(),
                         [](const LayerEffect* a, const LayerEffect* b) {
                             return FamilyOf(a->kind).order < FamilyOf(b->kind).order;
                         });
        std::vector<BlendMode> modes;
        bool shapeStroke = !RedrawsShapeStroke(layer);  // true once laid, or when it need not be
        for (const LayerEffect* effect : order) {
            const Family& family = FamilyOf(effect->kind);
            if (family.make == nullptr) {
                continue;
            }
            if (!shapeStroke && family.order >= kShapeStrokeOrder) {
                addShapeStroke(document, layer, modes);
                shapeStroke = true;
            }
            rows_.push_back(family.make(*effect, layer, from_, to_));
            modes.push_back(effect->mode);
            Part part;
            part.color.resize(width_ * channels_);
            const size_t samples = std::min(channels_, effect->color.size());
            for (size_t x = 0; x < width_; ++x) {
                std::copy(effect->color.begin(), effect->color.begin() + std::ptrdiff_t(samples),
                          part.color.begin() + std::ptrdiff_t(x * channels_));
            }
            part.alpha.assign(width_, 0.f);
            part.paint = effects::MakeEffectPaint(*effect, layer, layers, document);
            if (part.paint) {
                part.paintAlpha.assign(width_, 0.f);
            }
            parts_.push_back(std::move(part));
            ahead_ = std::max(ahead_, rows_.back()->ahead());
            behind_ = std::max(behind_, rows_.back()->behind());
        }
        if (!shapeStroke) {
            addShapeStroke(document, layer, modes);
        }
        for (size_t i = 0; i < rows_.size(); ++i) {
            rows_[i]->start(ahead_);
            EffectPart part;
            part.place = rows_[i]->place();
            part.mode = modes[i];
            part.color = parts_[i].color.data();
            part.alpha = parts_[i].alpha.data();
            described_.push_back(part);
        }
        warmUp_ = behind_ + ahead_ + 2 * reach + 2;
        window_ = std::make_unique<effects::CoverageWindow>(from_, to_, ahead_ + behind_ + 1);
        // The content's colour rows held until drawn: its own columns only.
        colorFrom_ = std::min(from, to_);
        colorTo_ = std::max(colorFrom_, std::min<size_t>(to, to_));
        colors_.assign(size_t(ahead_ + 1),
                       std::vector<float>((colorTo_ - colorFrom_) * channels_, 0.f));
        readColor_.assign(width_ * channels_, 0.f);
        readCoverage_.assign(width_, 0.f);
    }

    std::pair<size_t, size_t> columns() const override { return {from_, to_}; }

    void row(uint32_t y, float* color, float* coverage) override {
        // Starting, or going on where the rows asked for jump further ahead
        // than the effects reach (another worker's bands lie between): from
        // enough rows before row y that every blur and window holds only
        // what reaches row y, shifted or not, whatever it held before.
        if (!started_ || int64_t(y) - warmUp_ > next_) {
            started_ = true;
            next_ = int64_t(y) - warmUp_;
        }
        while (next_ <= int64_t(y) + ahead_) {
            feed(next_++);
        }
        const std::vector<float>& held = colors_[Slot(y)];
        std::fill(color + from_ * channels_, color + colorFrom_ * channels_, 0.f);
        std::copy(held.begin(), held.end(), color + colorFrom_ * channels_);
        std::fill(color + colorTo_ * channels_, color + to_ * channels_, 0.f);
        const float* own = window_->row(y);
        std::copy(own + from_, own + to_, coverage + from_);
        for (size_t i = 0; i < rows_.size(); ++i) {
            Part& part = parts_[i];
            rows_[i]->draw(y, *window_, part.alpha.data());
            if (part.shapeStroke) {
                std::fill(part.alpha.begin(), part.alpha.end(), 0.f);
                part.shapeStroke->apply(y, part.color.data(), part.alpha.data());
                // A stroke inside the path is its share of the path's own
                // coverage, which the stored edge may round otherwise.
                const float* path = part.shapeStroke->inside() ? part.shapeStroke->pathRow() : own;
                for (size_t x = from_; x < to_; ++x) {
                    // The stroke is content: under the fill opacity too.
                    const float a = part.alpha[x];
                    const float whole = std::min(own[x], path[x]);
                    part.alpha[x] = whole > 0.f ? std::min(a / whole, 1.f) * fill_ : 0.f;
                }
            }
            if (part.paint) {
                // The paint's colour, and its own transparency taking from the effect's.
                part.paint->row(y, part.color.data(), part.paintAlpha.data());
                for (size_t x = from_; x < to_; ++x) {
                    part.alpha[x] *= part.paintAlpha[x];
                }
            }
        }
    }

    const std::vector<EffectPart>& effects() const override { return described_; }

private:
    struct Part {
        std::vector<float> color;
        std::vector<float> alpha;
        std::unique_ptr<FillPaint> paint;  // a gradient's or a pattern's, else none
        std::vector<float> paintAlpha;
        std::unique_ptr<StrokeRows> shapeStroke;  // the shape's own stroke, else none
    };

    void addShapeStroke(const PsdDocument& document, const Layer& layer,
                        std::vector<BlendMode>& modes) {
        rows_.push_back(std::make_unique<ShapeStrokeRows>());
        modes.push_back(BlendMode::Normal);
        Part part;
        part.color.assign(width_ * channels_, 0.f);
        part.alpha.assign(width_, 0.f);
        part.shapeStroke = std::make_unique<StrokeRows>(layer, document);
        parts_.push_back(std::move(part));
        fill_ = float(layer.fillOpacity) / 255.f;
    }

    size_t Slot(int64_t s) const {
        const int64_t n = int64_t(colors_.size());
        return size_t(((s % n) + n) % n);
    }

    // Reads the content's row s (none outside the document) into the window.
    void feed(int64_t s) {
        float* coverage = window_->push(s);
        std::vector<float>& color = colors_[Slot(s)];
        std::fill(coverage + from_, coverage + to_, 0.f);
        std::fill(color.begin(), color.end(), 0.f);
        if (s >= 0 && s < int64_t(height_) && from_ < to_) {
            const auto [first, end] = content_->columns();
            const size_t to = std::min<size_t>(end, width_);
            const size_t from = std::min(first, to);
            std::fill(readCoverage_.begin(), readCoverage_.end(), 0.f);
            content_->row(uint32_t(s), readColor_.data(), readCoverage_.data());
            for (size_t x = from; x < to; ++x) {
                coverage[x] = std::max(0.f, std::min(readCoverage_[x], 1.f));  // NaN too goes to 0
            }
            const size_t lo = std::max(from, colorFrom_), hi = std::min(to, colorTo_);
            if (lo < hi) {
                std::copy(readColor_.begin() + std::ptrdiff_t(lo * channels_),
                          readColor_.begin() + std::ptrdiff_t(hi * channels_),
                          color.begin() + std::ptrdiff_t((lo - colorFrom_) * channels_));
            }
        }
        for (auto& rows : rows_) {
            rows->feed(s, coverage);
        }
        CountWork();  // rows fed ahead and for warming up are work done too
    }

    size_t width_;
    uint32_t height_;
    size_t channels_;
    std::unique_ptr<LayerSource> content_;
    size_t from_ = 0, to_ = 0;
    size_t colorFrom_ = 0, colorTo_ = 0;  // the content's own columns
    int64_t ahead_ = 0, behind_ = 0, warmUp_ = 0;
    std::vector<std::unique_ptr<EffectRows>> rows_;
    std::vector<Part> parts_;
    std::vector<EffectPart> described_;
    std::unique_ptr<effects::CoverageWindow> window_;
    std::vector<std::vector<float>> colors_;  // the content's colour rows not yet handed out
    std::vector<float> readColor_, readCoverage_;
    float fill_ = 1.f;
    bool started_ = false;
    int64_t next_ = 0;  // the next row to feed
};

}  // namespace

std::unique_ptr<LayerSource> WithEffects(const PsdDocument& document, const LayerList& layers,
                                         const Layer& layer, std::unique_ptr<LayerSource> content) {
    if (!content || layer.effects.empty()) {
        return content;
    }
    return std::make_unique<EffectsSource>(document, layers, layer, std::move(content));
}

std::string EffectsNeeds(const PsdDocument& document, const LayerList& layers, size_t index) {
    const Layer& layer = layers.layers[index];
    if (layer.effects.empty()) {
        return {};
    }
    // A group's layers are composited on white and taken off it again:
    // Lab's white is not 1 in every channel, and 32-bit rows are not
    // bounded by it.
    if (layer.kind == Layer::Kind::GroupStart &&
        (document.mode == ColorMode::Lab || document.depth == 32)) {
        return "is a group with layer effects in a Lab or 32-bit document";
    }
    if (layer.kind == Layer::Kind::GroupEnd) {
        return {};
    }
    if (layer.adjustment) {
        return "is an adjustment layer with layer effects";
    }
    const bool masked = layer.userMask || layer.realMask || layer.vectorMask;
    if (layer.maskHidesEffects && masked) {
        return "has layer effects that its mask hides";
    }
    // What the effects hold, a row of the document's width a row of their
    // reach (colour and coverage rows ahead, the blurs' rows, the distances'
    // marks), over-counted: a shadow 30,000 pixels away on a wide document
    // would take gigabytes, and is refused before any of it is taken.
    double rows = 0;
    for (const LayerEffect& effect : layer.effects) {
        rows += 2 * (effect.distance + effect.size) + 8;
    }
    const double bytes = rows * double(document.width) * double(4 * document.colorChannels() + 8);
    if (bytes > double(kMostEffectBytes)) {
        return "has layer effects reaching too far for a document this wide";
    }
    for (const LayerEffect& effect : layer.effects) {
        const Family& family = FamilyOf(effect.kind);
        const std::string name = EffectName(effect.kind);
        const std::string a = name[0] == 'o' || name[0] == 'i' ? "an " : "a ";
        if (family.whyNot == nullptr) {
            return "has " + a + name + " effect";
        }
        const std::string why = family.whyNot(effect);
        if (!why.empty()) {
            return "has " + a + name + " effect " + why;
        }
        try {
            effects::MakeEffectPaint(effect, layer, layers, document);
        } catch (const FormatError& error) {
            return "has " + a + name + " effect that cannot be drawn (" + error.message + ")";
        }
    }
    // The shape's stroke, drawn again above the interior effects.
    if (RedrawsShapeStroke(layer)) {
        try {
            StrokeRows(layer, document);
        } catch (const FormatError& error) {
            return "has a stroke that cannot be drawn (" + error.message + ")";
        }
    }
    return {};
}

}  // namespace engine
