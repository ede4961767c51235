// Layers the renderer draws that the file does not list as records of
// their own: an artboard's background below its layers, and a shape's
// stroke above the layers clipped to the shape.
#include "DrawnLayers.h"

#include "Descriptor.h"
#include "LayerSection.h"

namespace engine::records {

namespace {

// Whether a stroke is one the render stage draws: a plain colour, no dashes.
bool PlainStroke(const Descriptor& stroke) {
    const auto* dashes = stroke.list("strokeStyleLineDashSet");
    const Descriptor* content = stroke.object("strokeStyleContent");
    return (dashes == nullptr || dashes->empty()) && content != nullptr &&
           content->color("Clr ").has_value() &&
           stroke.enumValue("strokeStyleBlendMode").value_or("Nrml") == "Nrml";
}

}  // namespace

// An artboard's background is drawn as a fill of its colour at the bottom of
// its group (the artboard's rectangle clips it with the rest), so that its
// layers blend with it as they do in Photoshop.
void AddArtboardBackgrounds(LayerList& list) {
    std::vector<Layer>& layers = list.layers;
    // Top to bottom, so that an insertion moves only what was already seen.
    for (size_t i = layers.size(); i-- > 0;) {
        if (layers[i].kind != Layer::Kind::GroupStart || layers[i].artboardBackground.empty()) {
            continue;
        }
        int depth = 0;
        for (size_t j = i; j-- > 0;) {
            if (layers[j].kind == Layer::Kind::GroupStart) {
                ++depth;
            } else if (layers[j].kind == Layer::Kind::GroupEnd && depth-- == 0) {
                Layer background;
                background.name = layers[i].name;
                background.visible = layers[i].visible;
                background.fill = LayerFill{Key("SoCo"), layers[i].artboardBackground, nullptr};
                layers.insert(layers.begin() + long(j) + 1, std::move(background));
                break;
            }
        }
    }
}

// Real files (psd2svg's clipping/shape-with-clip-stroke.psd) show a shape's
// stroke above the layers clipped to the shape, not under them as its
// pixels (which hold the stroke) would put it. Such a base is drawn from its
// fill through its path, and its stroke as a layer of its own at the top of
// its clipping group; every other shape keeps its pixels.
void StrokeAboveClippedLayers(LayerList& list) {
    std::vector<Layer>& layers = list.layers;
    for (size_t i = layers.size(); i-- > 0;) {
        Layer& base = layers[i];
        if (!base.stroke || base.rect.width() == 0 || base.rect.height() == 0) {
            continue;
        }
        const bool isBase = !base.clipped && i + 1 < layers.size() && layers[i + 1].clipped &&
                            layers[i + 1].kind == Layer::Kind::Pixels;
        if (!isBase || !PlainStroke(*base.stroke)) {
            base.fill.reset();
            // Layer effects draw it again above their interior ones.
            if (base.effects.empty()) {
                base.stroke.reset();
            }
            continue;
        }
        size_t last = i + 1;
        while (last + 1 < layers.size() && layers[last + 1].clipped) {
            ++last;
        }
        // Only its masks' channels are left: it has no pixels now.
        std::vector<LayerChannel> masks;
        for (const LayerChannel& channel : base.channels) {
            if (channel.id == -2 || channel.id == -3) {
                masks.push_back(channel);
            }
        }
        base.channels = masks;
        base.rect = LayerRect{};
        base.pixelsHoldShape = false;
        Layer stroke = base;
        stroke.fill = LayerFill{};  // the stroke alone
        stroke.effects.clear();     // the base's, drawn with it
        // A stroke inside the path is clipped to the shape as well, so that
        // on the path's edge it takes the shape's share of the pixel, as in
        // Photoshop, rather than covering the pixel a second time.
        stroke.clipped = stroke.stroke->enumValue("strokeStyleLineAlignment").value_or("") ==
                         "strokeStyleAlignInside";
        base.stroke.reset();
        layers.insert(layers.begin() + long(last) + 1, std::move(stroke));
    }
}

}  // namespace engine::records
