/*
 * Builds a layer's effects from its effects descriptor: ReadLayerEffects walks the effect kinds in
 * dialog order, takes each kind's lmfx list when present or else its single descriptor, and passes
 * every enabled one to an EffectReader. The reader turns the descriptor's keys into a LayerEffect,
 * filling defaults for missing keys and failing with a message that names the effect and the layer
 * for any value out of range. Effects painted with a gradient or a pattern keep a shared copy of
 * their descriptor for the render stage. EffectsReach then turns the read effects into a margin in
 * pixels.
 */
#include "LayerEffects.h"

#include "LayerBlocks.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

using Kind = LayerEffect::Kind;

// Photoshop's dialogs stop sizes at 250 pixels and distances at 30000;
// the effects' scale runs from 1% to 1000%.
constexpr double kLargestSize = 250;
constexpr double kFarthest = 30000;
constexpr double kLargestScale = 10;

struct EffectKey {
    const char* single;  // the key of one effect of the kind (lfx2, lmfx)
    const char* multi;   // lmfx's list of several, or nullptr
    Kind kind;
};

// In the order Photoshop's dialog lists them, top to bottom.
const EffectKey kEffectKeys[] = {
    {"ebbl", nullptr, Kind::BevelEmboss},
    {"FrFX", "frameFXMulti", Kind::Stroke},
    {"IrSh", "innerShadowMulti", Kind::InnerShadow},
    {"IrGl", nullptr, Kind::InnerGlow},
    {"ChFX", nullptr, Kind::Satin},
    {"SoFi", "solidFillMulti", Kind::ColorOverlay},
    {"GrFl", "gradientFillMulti", Kind::GradientOverlay},
    {"patternFill", nullptr, Kind::PatternOverlay},
    {"OrGl", nullptr, Kind::OuterGlow},
    {"DrSh", "dropShadowMulti", Kind::DropShadow},
};

struct ModeName {
    const char* id;
    BlendMode mode;
};

// The blend modes as effects descriptors name them (type "BlnM").
const ModeName kModeNames[] = {
    {"Nrml", BlendMode::Normal},
    {"Dslv", BlendMode::Dissolve},
    {"Drkn", BlendMode::Darken},
    {"Mltp", BlendMode::Multiply},
    {"CBrn", BlendMode::ColorBurn},
    {"linearBurn", BlendMode::LinearBurn},
    {"darkerColor", BlendMode::DarkerColor},
    {"Lghn", BlendMode::Lighten},
    {"Scrn", BlendMode::Screen},
    {"CDdg", BlendMode::ColorDodge},
    {"linearDodge", BlendMode::LinearDodge},
    {"lighterColor", BlendMode::LighterColor},
    {"Ovrl", BlendMode::Overlay},
    {"SftL", BlendMode::SoftLight},
    {"HrdL", BlendMode::HardLight},
    {"vividLight", BlendMode::VividLight},
    {"linearLight", BlendMode::LinearLight},
    {"pinLight", BlendMode::PinLight},
    {"hardMix", BlendMode::HardMix},
    {"Dfrn", BlendMode::Difference},
    {"Xclu", BlendMode::Exclusion},
    {"blendSubtraction", BlendMode::Subtract},
    {"blendDivide", BlendMode::Divide},
    {"H   ", BlendMode::Hue},
    {"Strt", BlendMode::Saturation},
    {"Clr ", BlendMode::Color},
    {"Lmns", BlendMode::Luminosity},
};

// Holds references to the descriptor, the document and the layer name, so it must not outlive
// them; ReadLayerEffects builds it and calls read() within one expression.
class EffectReader {
public:
    EffectReader(const Descriptor& effect, Kind kind, const PsdDocument& document,
                 const std::string& layer)
        : effect_(effect), kind_(kind), document_(document), layer_(layer) {}

    LayerEffect read() const {
        LayerEffect out;
        out.kind = kind_;
        // With no "Md  " key the mode stays whatever LayerEffect starts with.
        if (const auto mode = effect_.enumValue("Md  ")) {
            out.mode = BlendMode::Dissolve;  // a mode no table row names is refused below
            bool known = false;
            // The loop does not stop at a match; each id appears once in the table, so at most one
            // row matches.
            for (const ModeName& name : kModeNames) {
                if (*mode == name.id) {
                    out.mode = name.mode;
                    known = true;
                }
            }
            if (!known) {
                Fail("has the unknown blend mode \"" + *mode + "\"");
            }
        }
        // A missing opacity counts as 100%; a stored 75 becomes 0.75.
        out.opacity = float(percent("Opct", 100) / 100.0);
        if (const auto color = effect_.color("Clr ")) {
            // Samples are clamped to 0..1 whatever SamplesOf returns.
            out.color = records::SamplesOf(*color, document_);
            for (float& sample : out.color) {
                sample = std::clamp(sample, 0.f, 1.f);
            }
        }
        const bool global = effect_.boolean("uglg").value_or(false);
        // With "uglg" on, the document's global light angle replaces the effect's own; the
        // finiteness check below covers both sources.
        out.angle = global ? double(document_.globalLightAngle) : number("lagl", 120);
        if (!std::isfinite(out.angle)) {
            Fail("has an angle that is not a number");
        }
        out.distance = pixels("Dstn", 0, kFarthest);
        // A stroke keeps its width under "Sz  ", every other kind under "blur"; both are capped at
        // 250 pixels.
        out.size = pixels(kind_ == Kind::Stroke ? "Sz  " : "blur", 0, kLargestSize);
        out.spread = percent("Ckmt", 0) / 100.0;
        // The range is floored at 0.01: a stored 0 becomes 0.01, a stored 50 becomes 0.5.
        out.range = std::max(0.01, percent("Inpr", 50) / 100.0);
        out.noise = percent("Nose", 0) / 100.0;
        out.knocksOut = effect_.boolean("layerConceals").value_or(true);
        out.precise = effect_.enumValue("GlwT").value_or("SfBL") == "PrBL";
        out.fromCenter = effect_.enumValue("glwS").value_or("SrcE") == "SrcC";
        const std::string position = effect_.enumValue("Styl").value_or("OutF");
        // Any other or missing "Styl" value counts as Outside.
        out.position = position == "InsF"   ? LayerEffect::Position::Inside
                       : position == "CtrF" ? LayerEffect::Position::Center
                                            : LayerEffect::Position::Outside;
        // Overlays of a gradient or a pattern, strokes painted with one and
        // glows of a gradient have no plain colour: the render stage reads
        // their paint from the descriptor kept.
        if (kind_ == Kind::GradientOverlay) {
            out.paint = LayerEffect::Paint::Gradient;
        } else if (kind_ == Kind::PatternOverlay) {
            out.paint = LayerEffect::Paint::Pattern;
        } else if (kind_ == Kind::Stroke) {
            const std::string paint = effect_.enumValue("PntT").value_or("SClr");
            // A "PntT" other than "SClr" or "Ptrn" counts as a gradient.
            out.paint = paint == "SClr"   ? LayerEffect::Paint::Color
                        : paint == "Ptrn" ? LayerEffect::Paint::Pattern
                                          : LayerEffect::Paint::Gradient;
        } else if ((kind_ == Kind::OuterGlow || kind_ == Kind::InnerGlow) &&
                   !effect_.color("Clr ") && effect_.object("Grad")) {
            out.paint = LayerEffect::Paint::Gradient;
        }
        // Paints other than colour drop the colour samples, so that only the kept descriptor
        // describes them.
        if (out.paint != LayerEffect::Paint::Color) {
            out.color.clear();
            out.settings = std::make_shared<const Descriptor>(effect_);
        }
        // A missing contour, or one without a curve list, counts as linear.
        out.linearContour = IsLinear(effect_.object("TrnS"));
        return out;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        records::Fail("The " + EffectName(kind_) + " effect of layer " + QuotedName(layer_) + " " +
                      what + ".");
    }

    double number(const char* key, double otherwise) const {
        const auto value = effect_.number(key);
        return value ? value->value : otherwise;
    }

    double percent(const char* key, double otherwise) const {
        const double value = number(key, otherwise);
        // Written as a negated range test so that NaN, which fails every comparison, is refused
        // too.
        if (!(value >= 0 && value <= 100)) {
            Fail("has a " + KeyName(key) + " of " + Show(value) + "%, outside 0 to 100");
        }
        return value;
    }

    // A size or distance in pixels.
    double pixels(const char* key, double otherwise, double most) const {
        const double value = number(key, otherwise);
        if (!(value >= 0 && value <= most)) {
            Fail("has a " + KeyName(key) + " of " + Show(value) + " pixels, outside 0 to " +
                 Show(most));
        }
        return value;
    }

    // Maps the keys that percent() and pixels() are given to words for messages; "Nose" is the
    // only caller key left for the final return.
    static std::string KeyName(const char* key) {
        const std::string k = key;
        if (k == "Dstn") {
            return "distance";
        }
        if (k == "Sz  " || k == "blur") {
            return "size";
        }
        if (k == "Opct") {
            return "opacity";
        }
        if (k == "Ckmt") {
            return "spread";
        }
        if (k == "Inpr") {
            return "range";
        }
        return "noise";
    }

    static std::string Show(double value) {
        if (!std::isfinite(value)) {
            return "not a number";
        }
        char text[32];
        // "%.10g" shows 250.5 as "250.5" and 1e7 as "10000000".
        std::snprintf(text, sizeof text, "%.10g", value);
        return text;
    }

    // Whether a contour is the straight line from (0, 0) to (255, 255).
    static bool IsLinear(const Descriptor* contour) {
        if (contour == nullptr) {
            return true;
        }
        const auto* points = contour->list("Crv ");
        if (points == nullptr) {
            return true;
        }
        if (points->size() != 2) {
            return false;
        }
        // Point 0 must be exactly (0, 0) and point 1 exactly (255, 255); the comparison is exact,
        // with no tolerance.
        for (size_t i = 0; i < 2; ++i) {
            const DescriptorValue& point = (*points)[i];
            if (point.type != DescriptorValue::Type::Object) {
                return false;
            }
            const double end = i == 0 ? 0.0 : 255.0;
            const auto x = point.object->number("Hrzn");
            const auto y = point.object->number("Vrtc");
            if (!x || !y || x->value != end || y->value != end) {
                return false;
            }
        }
        return true;
    }

    const Descriptor& effect_;
    Kind kind_;
    const PsdDocument& document_;
    const std::string& layer_;
};

bool Enabled(const Descriptor& effect) {
    // An effect without an "enab" key counts as off.
    return effect.boolean("enab").value_or(false);
}

}  // namespace

std::string EffectName(LayerEffect::Kind kind) {
    switch (kind) {
        case Kind::DropShadow:
            return "drop shadow";
        case Kind::InnerShadow:
            return "inner shadow";
        case Kind::OuterGlow:
            return "outer glow";
        case Kind::InnerGlow:
            return "inner glow";
        case Kind::BevelEmboss:
            return "bevel and emboss";
        case Kind::Satin:
            return "satin";
        case Kind::ColorOverlay:
            return "colour overlay";
        case Kind::GradientOverlay:
            return "gradient overlay";
        case Kind::PatternOverlay:
            return "pattern overlay";
        case Kind::Stroke:
            return "stroke";
    }
    // Reached only for a value outside the enumerators the switch names.
    return "layer";
}

std::vector<LayerEffect> ReadLayerEffects(const Descriptor& effects, const PsdDocument& document,
                                          const std::string& layer) {
    std::vector<LayerEffect> out;
    // A missing master switch counts as on.
    if (!effects.boolean("masterFXSwitch").value_or(true)) {
        return out;
    }
    // The effects' scale ("Scl ") is only what the dialog last scaled them
    // by: the sizes stored are already scaled. Photoshop's composites of
    // the corpus's effect documents (all saved at 133%) match the sizes as
    // stored, not scaled again.
    const double scale = effects.number("Scl ") ? effects.number("Scl ")->value / 100.0 : 1.0;
    // A missing "Scl " counts as 100%. A stored 133 gives 1.33 and passes; 0, 1500 or NaN fail.
    // The value is only checked, never applied.
    if (!(scale > 0 && scale <= kLargestScale)) {
        records::Fail("The layer effects of layer " + QuotedName(layer) +
                      " have a scale outside 1% to 1000%.");
    }
    for (const EffectKey& key : kEffectKeys) {
        // lmfx keeps several of a kind in a list, and may keep the single key too.
        const std::vector<DescriptorValue>* several =
            key.multi != nullptr ? effects.list(key.multi) : nullptr;
        // When the multi list exists, the single key is ignored even if it is also present;
        // entries that are not objects, or are disabled, are skipped.
        if (several != nullptr) {
            for (const DescriptorValue& value : *several) {
                if (value.type == DescriptorValue::Type::Object && Enabled(*value.object)) {
                    out.push_back(EffectReader(*value.object, key.kind, document, layer).read());
                }
            }
            continue;
        }
        const Descriptor* one = effects.object(key.single);
        if (one != nullptr && Enabled(*one)) {
            out.push_back(EffectReader(*one, key.kind, document, layer).read());
        }
    }
    return out;
}

// Only drop shadows (distance plus size), outer glows and strokes (size alone) widen the reach;
// every other kind adds nothing. The largest reach over all effects is taken, not their sum.
int64_t EffectsReach(const Layer& layer) {
    double reach = 0;
    for (const LayerEffect& effect : layer.effects) {
        double r = 0;
        switch (effect.kind) {
            case Kind::DropShadow:
                r = effect.distance + effect.size;
                break;
            case Kind::OuterGlow:
            case Kind::Stroke:
                r = effect.size;
                break;
            default:
                break;
        }
        reach = std::max(reach, r);
    }
    // Rounded up with two pixels to spare: a drop shadow at distance 10 and size 5.5 reaches 15.5,
    // giving 18; a stroke of size 3 gives 5; no effects give 0.
    return reach > 0 ? int64_t(std::ceil(reach)) + 2 : 0;
}

}  // namespace engine
