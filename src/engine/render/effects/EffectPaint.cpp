// Where layer effects put their gradients and patterns. A gradient aligned
// with the layer spans the box of the layer's pixels (of its path, for a
// layer without pixels), otherwise the canvas; a pattern linked with the
// layer tiles from the box's top left corner, otherwise from the canvas's.
#include "EffectPaint.h"

#include "Descriptor.h"

#include <algorithm>
#include <cmath>

namespace engine::effects {

namespace {

PaintBox LayerBox(const Layer& layer, const PsdDocument& document) {
    if (layer.vectorMask) {
        if (const auto box = PathBox(*layer.vectorMask)) {
            return *box;
        }
    }
    if (layer.rect.width() > 0 && layer.rect.height() > 0) {
        return {double(layer.rect.left), double(layer.rect.top), double(layer.rect.right),
                double(layer.rect.bottom)};
    }
    return {0, 0, double(document.width), double(document.height)};
}

}  // namespace

std::unique_ptr<FillPaint> MakeEffectPaint(const LayerEffect& effect, const Layer& layer,
                                           const LayerList& layers, const PsdDocument& document) {
    if (effect.paint == LayerEffect::Paint::Color) {
        return nullptr;
    }
    if (!effect.settings) {
        throw FormatError{"Its settings are missing."};
    }
    const Descriptor& settings = *effect.settings;
    const bool align = settings.boolean("Algn").value_or(true);
    const PaintBox canvas{0, 0, double(document.width), double(document.height)};
    const PaintBox box = align ? LayerBox(layer, document) : canvas;
    if (effect.paint == LayerEffect::Paint::Gradient) {
        if (settings.object("Grad") == nullptr) {
            throw FormatError{"It has no gradient."};
        }
        return MakeGradientPaint(settings, box, document);
    }
    return MakePatternPaint(settings, layers, document, box.left, box.top);
}

}  // namespace engine::effects
