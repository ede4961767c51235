// The readers of a layer record's tagged blocks, and their table. Adobe's
// public description gives each block's layout; what real files do
// otherwise is noted where it is read.
#include "LayerBlocks.h"

#include "Descriptor.h"
#include "LayerEffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine::records {

namespace {

// Descriptors are a few kilobytes; one that claims more than this is not
// read into memory at all.
constexpr uint64_t kLongestDescriptor = uint64_t(4) << 20;

std::string LayerName(const RecordFacts& facts) {
    return "layer " + QuotedName(facts.layer.name);
}

// The descriptor of a block that holds one after `versions` four-byte
// version numbers; `what` names the block in messages.
Descriptor BlockDescriptor(Cursor& data, int versions, const char* what, const RecordFacts& facts) {
    const std::string block = std::string(what) + " of " + LayerName(facts);
    if (data.left() > kLongestDescriptor) {
        Fail("The descriptor of " + block + " is larger than " +
             std::to_string(kLongestDescriptor >> 20) + " MB.");
    }
    const std::vector<uint8_t> bytes = data.block(data.left(), what);
    return ReadVersionedDescriptor(bytes.data(), bytes.size(), versions, block);
}

// Whether any item "enab" of an effects descriptor, at any depth (lmfx
// keeps lists of effects of one kind), is true.
bool AnyEffectEnabled(const Descriptor& descriptor) {
    for (const auto& [key, value] : descriptor.items) {
        if (key == "enab" && value.type == DescriptorValue::Type::Boolean && value.integer != 0) {
            return true;
        }
        if (value.type == DescriptorValue::Type::Object && AnyEffectEnabled(*value.object)) {
            return true;
        }
        if (value.type == DescriptorValue::Type::List) {
            for (const DescriptorValue& element : value.list) {
                if (element.type == DescriptorValue::Type::Object &&
                    AnyEffectEnabled(*element.object)) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Path records of 26 bytes; the points are 8.24 fixed-point fractions of the
// document's height (y, first) and width.
VectorMask ReadVectorMask(Cursor in, const PsdDocument& document) {
    VectorMask mask;
    if (in.left() < 8) {
        Fail("A vector mask is cut short.");
    }
    in.u32("a vector mask");
    const uint32_t flags = in.u32("a vector mask");
    mask.inverted = (flags & 1) != 0;
    mask.notLinked = (flags & 2) != 0;
    mask.disabled = (flags & 4) != 0;
    auto point = [&](const uint8_t* p) {
        const double y = int32_t(Get32(p)) / 16777216.0;
        const double x = int32_t(Get32(p + 4)) / 16777216.0;
        return PathPoint{x * document.width, y * document.height};
    };
    // Real files pad the block to 4 bytes: what is left is shorter than a record.
    while (in.left() >= 26) {
        uint8_t record[26];
        in.bytes(record, 26, "a vector mask");
        const uint16_t selector = Get16(record);
        switch (selector) {
            case 0:
            case 3: {
                SubPath path;
                path.closed = selector == 0;
                const int16_t operation = int16_t(Get16(record + 4));
                path.operation = operation >= 0 && operation <= 3 ? PathOperation(operation)
                                                                  : PathOperation::SameShape;
                mask.paths.push_back(path);
                break;
            }
            case 1:
            case 2:
            case 4:
            case 5: {
                if (mask.paths.empty()) {
                    // A knot before any length record: its own sub-path.
                    SubPath path;
                    path.closed = selector < 3;
                    mask.paths.push_back(path);
                }
                mask.paths.back().knots.push_back(
                    PathKnot{point(record + 2), point(record + 10), point(record + 18)});
                break;
            }
            case 8:
                mask.startsFilled = Get16(record + 2) == 1;
                break;
            case 6:
            case 7:
                break;
            default:
                Fail("A vector mask holds a path record of unknown kind " +
                     std::to_string(selector) + ".");
        }
    }
    return mask;
}

// The older effects block (lrFX): a common-state record whose "visible"
// byte is the master switch, then one record per effect, each with an
// enabled byte at a place of its own.
bool OldEffectsAreOn(const std::vector<uint8_t>& data) {
    if (data.size() < 4) {
        return false;
    }
    const uint16_t count = Get16(&data[2]);
    size_t at = 4;
    bool visible = true;
    bool any = false;
    for (uint16_t i = 0; i < count && at + 12 <= data.size(); ++i) {
        const uint32_t key = Get32(&data[at + 4]);
        const uint32_t size = Get32(&data[at + 8]);
        at += 12;
        if (size > data.size() - at) {
            break;
        }
        size_t enabledAt = 0;
        switch (key) {
            case Key("cmnS"):
                if (size > 4) {
                    visible = data[at + 4] != 0;
                }
                break;
            case Key("dsdw"):
            case Key("isdw"):
                enabledAt = 38;
                break;
            case Key("oglw"):
            case Key("iglw"):
                enabledAt = 34;
                break;
            case Key("bevl"):
                enabledAt = 55;
                break;
            case Key("sofi"):
                enabledAt = 23;
                break;
            default:
                break;
        }
        if (enabledAt > 0 && enabledAt < size && data[at + enabledAt] != 0) {
            any = true;
        }
        at += size;
    }
    return visible && any;
}

// --- the readers ---

void ReadUnicodeName(Cursor& data, RecordFacts& facts) {
    const uint64_t count = data.u32("a layer's Unicode name");
    if (count > data.left() / 2) {
        Fail("A layer's Unicode name is longer than its block.");
    }
    const std::vector<uint8_t> units = data.block(count * 2, "a layer's Unicode name");
    facts.layer.name = Utf8OfUtf16(units.data(), units.size());
}

void ReadSectionDivider(Cursor& data, RecordFacts& facts) {
    Layer& layer = facts.layer;
    const uint32_t type = data.u32("a section divider");
    if (type == 1 || type == 2) {
        layer.kind = Layer::Kind::GroupStart;
        layer.groupOpen = type == 1;
    } else if (type == 3) {
        layer.kind = Layer::Kind::GroupEnd;
    }
    if (data.left() >= 8) {
        data.skip(4, "a section divider");
        const uint32_t key = data.u32("a section divider");
        if (const auto mode = BlendModeOfKey(key)) {
            layer.blend = *mode;
        }
    }
}

void ReadFillOpacity(Cursor& data, RecordFacts& facts) {
    facts.layer.fillOpacity = data.u8("a layer's fill opacity");
}

void ReadBlendClippedAsGroup(Cursor& data, RecordFacts& facts) {
    facts.layer.blendClippedAsGroup = data.u8("a layer's blending options") != 0;
}

void ReadBlendInteriorElements(Cursor& data, RecordFacts& facts) {
    facts.layer.blendInteriorElements = data.u8("a layer's blending options") != 0;
}

void ReadMaskHidesEffects(Cursor& data, RecordFacts& facts) {
    facts.layer.maskHidesEffects =
        facts.layer.maskHidesEffects || data.u8("a layer's blending options") != 0;
}

void ReadKnockout(Cursor& data, RecordFacts& facts) {
    const uint8_t knockout = data.u8("a layer's knockout");
    facts.layer.knocksOut = knockout == 1;
    if (knockout > 1) {
        facts.need("uses knockout of the unknown kind " + std::to_string(knockout));
    }
}

void ReadVectorMaskBlock(Cursor& data, RecordFacts& facts) {
    facts.layer.vectorMask = ReadVectorMask(data, facts.document);
    facts.hasVectorMask = true;
}

}  // namespace

// The document's own samples of a descriptor's colour, when its model is
// the document's (or HSB in an RGB document); empty otherwise.
std::vector<float> SamplesOf(const DescriptorColor& color, const PsdDocument& document) {
    using Model = DescriptorColor::Model;
    const double* v = color.values;
    if (document.mode == ColorMode::RGB && color.model == Model::Rgb) {
        return {float(v[0] / 255.0), float(v[1] / 255.0), float(v[2] / 255.0)};
    }
    if (document.mode == ColorMode::RGB && color.model == Model::Hsb) {
        // Hue in degrees, saturation and brightness in percent.
        const double h = std::fmod(std::fmod(v[0], 360.0) + 360.0, 360.0) / 60.0;
        const double s = std::clamp(v[1] / 100.0, 0.0, 1.0);
        const double b = std::clamp(v[2] / 100.0, 0.0, 1.0);
        const double c = b * s;
        const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
        const double m = b - c;
        const int sector = std::min(int(h), 5);
        const double rgb[6][3] = {{c, x, 0}, {x, c, 0}, {0, c, x}, {0, x, c}, {x, 0, c}, {c, 0, x}};
        return {float(rgb[sector][0] + m), float(rgb[sector][1] + m), float(rgb[sector][2] + m)};
    }
    if (document.mode == ColorMode::Lab && color.model == Model::Lab) {
        // L 0..100, a and b -128..127 stored with 128 as their middle.
        return {float(v[0] / 100.0), float((v[1] + 128.0) / 255.0), float((v[2] + 128.0) / 255.0)};
    }
    if ((document.mode == ColorMode::Grayscale || document.mode == ColorMode::Duotone) &&
        color.model == Model::Gray) {
        return {float(1.0 - v[0] / 100.0)};  // percent of black
    }
    if (document.mode == ColorMode::CMYK && color.model == Model::Cmyk) {
        // Ink percentages; CMYK samples store 255 for no ink.
        return {float(1.0 - v[0] / 100.0), float(1.0 - v[1] / 100.0), float(1.0 - v[2] / 100.0),
                float(1.0 - v[3] / 100.0)};
    }
    return {};
}

namespace {

// A fill's content from its descriptor: a solid colour's samples (none when
// its colour is in a model the document does not have), or the descriptor of
// a gradient or a pattern, which the render stage reads.
void SetFill(uint32_t key, Descriptor settings, RecordFacts& facts) {
    if (key == Key("SoCo")) {
        // 32-bit documents take the colour as stated too (psd-tools' 32bit.psd
        // and vector-mask.psd match so); undoing sRGB's curve first does not.
        if (const auto color = settings.color("Clr ")) {
            std::vector<float> samples = SamplesOf(*color, facts.document);
            for (float& sample : samples) {
                sample = std::clamp(sample, 0.f, 1.f);
            }
            if (!samples.empty()) {
                facts.layer.fill = LayerFill{key, std::move(samples), nullptr};
            }
        }
    } else if (key == Key("GdFl") || key == Key("PtFl")) {
        facts.layer.fill =
            LayerFill{key, {}, std::make_shared<const Descriptor>(std::move(settings))};
    }
}

// SoCo, GdFl, PtFl: a version, then the descriptor.
void ReadFillContent(Cursor& data, RecordFacts& facts) {
    facts.isFill = true;
    SetFill(facts.blockKey, BlockDescriptor(data, 1, "the fill", facts), facts);
}

// vscg, a shape's fill: the key of its kind (SoCo, GdFl, PtFl), a version,
// then the descriptor as the fill layer of that kind has it.
void ReadShapeFill(Cursor& data, RecordFacts& facts) {
    facts.isShape = true;
    facts.hasVectorContent = true;
    const uint32_t key = data.u32("a shape's fill");
    SetFill(key, BlockDescriptor(data, 1, "the shape's fill", facts), facts);
}

// vstk, a shape's stroke, and whether its fill shows at all.
void ReadShapeStroke(Cursor& data, RecordFacts& facts) {
    facts.isShape = true;
    facts.hasVectorContent = true;
    const Descriptor stroke = BlockDescriptor(data, 1, "the shape's stroke", facts);
    facts.strokeOn = stroke.boolean("strokeEnabled").value_or(false);
    facts.fillOff = !stroke.boolean("fillEnabled").value_or(true);
    if (facts.strokeOn) {
        facts.layer.stroke = std::make_shared<const Descriptor>(stroke);
    }
}

// Only where the layer's path came from ("vogk").
void ReadVectorOrigination(Cursor&, RecordFacts& facts) {
    facts.isShape = true;
}

// lfx2 and lmfx: an object-effects version, a descriptor version, then the
// descriptor. Real files keep a descriptor whose effects are all switched
// off (25 of the corpus's layers), and one whose master switch is off: the
// effects count only when the master switch is on (or absent) and one
// effect is enabled. lmfx, when there is one, holds all that lfx2 does and
// the effects of a kind that come several times.
void ReadEffects(Cursor& data, RecordFacts& facts) {
    const Descriptor effects = BlockDescriptor(data, 2, "the layer effects", facts);
    const bool on = effects.boolean("masterFXSwitch").value_or(true) && AnyEffectEnabled(effects);
    facts.effectsOn = facts.effectsOn.value_or(false) || on;
    if (facts.blockKey == Key("lmfx") || !facts.effectsFromList) {
        facts.layer.effects = ReadLayerEffects(effects, facts.document, facts.layer.name);
        facts.effectsFromList = facts.blockKey == Key("lmfx");
    }
}

void ReadOldEffects(Cursor& data, RecordFacts& facts) {
    facts.oldEffectsOn =
        OldEffectsAreOn(data.block(std::min(data.left(), kLongestDescriptor), "a layer's effects"));
}

// A closed rectangle as a vector mask's path.
VectorMask RectangleMask(double left, double top, double right, double bottom) {
    SubPath path;
    path.closed = true;
    path.operation = PathOperation::Combine;
    const PathPoint corners[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    for (const PathPoint& corner : corners) {
        path.knots.push_back(PathKnot{corner, corner, corner});
    }
    VectorMask mask;
    mask.paths.push_back(path);
    return mask;
}

// artb, artd, abdd: a version, then the descriptor. An artboard shows its
// layers inside its rectangle only, drawn as the group's vector mask, over
// its background: white (1), black (2), transparent (3) or a colour of the
// user's (4).
void ReadArtboard(Cursor& data, RecordFacts& facts) {
    const Descriptor artboard = BlockDescriptor(data, 1, "the artboard", facts);
    Layer& layer = facts.layer;
    if (const Descriptor* rect = artboard.object("artboardRect"); rect && !facts.hasVectorMask) {
        auto side = [&](const char* key) {
            const auto value = rect->number(key);
            return value && std::isfinite(value->value) ? std::clamp(value->value, -1e7, 1e7) : 0.0;
        };
        layer.vectorMask = RectangleMask(side("Left"), side("Top "), side("Rght"), side("Btom"));
    }
    const size_t channels = size_t(facts.document.colorChannels());
    const bool cmyk = facts.document.mode == ColorMode::CMYK;
    switch (artboard.integer("artboardBackgroundType").value_or(1)) {
        case 1:
            layer.artboardBackground.assign(channels, 1.f);
            break;
        case 2:
            // CMYK samples store 255 for no ink: black is the black ink alone.
            layer.artboardBackground.assign(channels, cmyk ? 1.f : 0.f);
            if (cmyk) {
                layer.artboardBackground.back() = 0.f;
            }
            break;
        case 4:
            if (const auto color = artboard.color("Clr ")) {
                layer.artboardBackground = SamplesOf(*color, facts.document);
            }
            if (layer.artboardBackground.size() != channels) {
                facts.need("is an artboard whose background colour is in another colour model");
            }
            break;
        default:
            break;
    }
}

void ReadType(Cursor&, RecordFacts& facts) {
    facts.layer.isType = true;
}

// Whether it is rendered is the render stage's to say. A block larger than
// any real one is not held.
void ReadAdjustment(Cursor& data, RecordFacts& facts) {
    if (data.left() > kLongestDescriptor) {
        facts.need("is an adjustment layer whose data is larger than any real one");
        return;
    }
    facts.layer.adjustment =
        AdjustmentBlock{facts.blockKey, data.block(data.left(), "an adjustment")};
}

struct BlockReader {
    uint32_t key;
    void (*read)(Cursor& data, RecordFacts& facts);
};

const BlockReader kBlockReaders[] = {
    {Key("luni"), ReadUnicodeName},
    {Key("lsct"), ReadSectionDivider},
    {Key("lsdk"), ReadSectionDivider},
    {Key("iOpa"), ReadFillOpacity},
    {Key("clbl"), ReadBlendClippedAsGroup},
    {Key("infx"), ReadBlendInteriorElements},
    {Key("knko"), ReadKnockout},
    {Key("lmgm"), ReadMaskHidesEffects},
    {Key("vmgm"), ReadMaskHidesEffects},
    {Key("vmsk"), ReadVectorMaskBlock},
    {Key("vsms"), ReadVectorMaskBlock},
    {Key("SoCo"), ReadFillContent},
    {Key("GdFl"), ReadFillContent},
    {Key("PtFl"), ReadFillContent},
    {Key("vscg"), ReadShapeFill},
    {Key("vstk"), ReadShapeStroke},
    {Key("vogk"), ReadVectorOrigination},
    {Key("lfx2"), ReadEffects},
    {Key("lmfx"), ReadEffects},
    // Real files (webtoon's examples, Photoshop CC) keep their effects
    // descriptor under this key too, laid out as lfx2's.
    {Key("lfxs"), ReadEffects},
    {Key("lrFX"), ReadOldEffects},
    {Key("TySh"), ReadType},
    {Key("artb"), ReadArtboard},
    {Key("artd"), ReadArtboard},
    {Key("abdd"), ReadArtboard},
    // Adjustment layers: not rendered yet.
    {Key("levl"), ReadAdjustment},
    {Key("curv"), ReadAdjustment},
    {Key("brit"), ReadAdjustment},
    {Key("blnc"), ReadAdjustment},
    {Key("hue "), ReadAdjustment},
    {Key("hue2"), ReadAdjustment},
    {Key("selc"), ReadAdjustment},
    {Key("mixr"), ReadAdjustment},
    {Key("grdm"), ReadAdjustment},
    {Key("phfl"), ReadAdjustment},
    {Key("expA"), ReadAdjustment},
    {Key("vibA"), ReadAdjustment},
    {Key("thrs"), ReadAdjustment},
    {Key("post"), ReadAdjustment},
    {Key("nvrt"), ReadAdjustment},
    {Key("blwh"), ReadAdjustment},
    {Key("clrL"), ReadAdjustment},
    {Key("CgEd"), ReadAdjustment},
};

}  // namespace

void ReadLayerBlock(uint32_t key, Cursor& data, RecordFacts& facts) {
    for (const BlockReader& reader : kBlockReaders) {
        if (reader.key == key) {
            facts.blockKey = key;
            reader.read(data, facts);
            return;
        }
    }
}

}  // namespace engine::records
