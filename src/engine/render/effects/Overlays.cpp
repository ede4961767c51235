// Colour, gradient and pattern overlays: the effect's colour (or its
// paint's, EffectPaint.h) over the whole of the layer's pixels, laid with
// its own mode and opacity on the layer's content.
#include "EffectRows.h"

#include <algorithm>

namespace engine::effects {

namespace {

class ColorOverlayRows : public EffectRows {
public:
    ColorOverlayRows(const LayerEffect& effect, size_t from, size_t to)
        : EffectRows(EffectPart::Place::Inside), opacity_(effect.opacity), from_(from), to_(to) {}

    void draw(int64_t, const CoverageWindow&, float* alpha) override {
        std::fill(alpha + from_, alpha + to_, opacity_);
    }

private:
    float opacity_;
    size_t from_, to_;
};

}  // namespace

std::unique_ptr<EffectRows> MakeOverlay(const LayerEffect& effect, const Layer&, size_t from,
                                        size_t to) {
    return std::make_unique<ColorOverlayRows>(effect, from, to);
}

std::string WhyNotOverlay(const LayerEffect& effect) {
    if (effect.paint == LayerEffect::Paint::Color && effect.color.empty()) {
        return "with a colour in another colour model";
    }
    return {};
}

}  // namespace engine::effects
