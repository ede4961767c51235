// Reads the layer records as Adobe's public description of the file format
// lays them out, with what real files do otherwise noted where it is read.
// Every length is checked against the block that encloses it before it is
// used, and only small blocks (a name, a path, an effects descriptor) are
// held in memory, each no longer than the file.
#include "LayerRecords.h"

#include "Descriptor.h"
#include "DrawnLayers.h"
#include "LayerBlocks.h"
#include "LayerSection.h"

#include <algorithm>
#include <cstring>

namespace engine {

std::string QuotedName(const std::string& name) {
    constexpr size_t kShown = 100;
    size_t characters = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        // A character starts at every byte that does not continue one.
        if ((static_cast<unsigned char>(name[i]) & 0xc0u) != 0x80u && characters++ == kShown) {
            return "\"" + name.substr(0, i) + "\xe2\x80\xa6\"";
        }
    }
    return "\"" + name + "\"";
}

namespace records {

std::string Utf8OfUtf16(const uint8_t* units, size_t size) {
    std::string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint32_t code = Get16(&units[i]);
        if (code >= 0xd800 && code < 0xdc00 && i + 3 < size) {
            const uint32_t low = Get16(&units[i + 2]);
            if (low >= 0xdc00 && low < 0xe000) {
                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            }
        }
        if (code == 0) {
            break;
        }
        if (code < 0x80) {
            text += char(code);
        } else if (code < 0x800) {
            text += char(0xc0 | code >> 6);
            text += char(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            text += char(0xe0 | code >> 12);
            text += char(0x80 | (code >> 6 & 0x3f));
            text += char(0x80 | (code & 0x3f));
        } else {
            text += char(0xf0 | code >> 18);
            text += char(0x80 | (code >> 12 & 0x3f));
            text += char(0x80 | (code >> 6 & 0x3f));
            text += char(0x80 | (code & 0x3f));
        }
    }
    return text;
}

// The Pascal name is in the system's legacy encoding; Latin-1 is the
// nearest guess and luni, when present, replaces it anyway.
std::string Utf8OfLatin1(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (const uint8_t c : bytes) {
        if (c < 0x80) {
            text += char(c);
        } else {
            text += char(0xc0 | c >> 6);
            text += char(0x80 | (c & 0x3f));
        }
    }
    return text;
}

namespace {

LayerRect ReadRect(Cursor& in, const char* what) {
    LayerRect rect;
    rect.top = in.i32(what);
    rect.left = in.i32(what);
    rect.bottom = in.i32(what);
    rect.right = in.i32(what);
    return rect;
}

RasterMask MaskOf(const LayerRect& rect, uint8_t defaultColor, uint8_t flags) {
    RasterMask mask;
    mask.rect = rect;
    mask.defaultColor = defaultColor;
    mask.relativeToLayer = (flags & 1) != 0;
    mask.disabled = (flags & 2) != 0;
    mask.inverted = (flags & 4) != 0;
    mask.fromVector = (flags & 8) != 0;
    return mask;
}

// Layer mask data. The public description puts the mask parameters right
// after the first flags; real files put them there only when the block
// holds no real user mask (28 bytes, say), and after the real user mask's
// 18 bytes otherwise (40, 48, 56 bytes).
void ReadMaskData(Cursor in, Layer& layer) {
    if (in.left() < 18) {
        if (in.left() != 0) {
            Fail("The mask data of layer " + QuotedName(layer.name) + " is too short.");
        }
        return;
    }
    const LayerRect rect = ReadRect(in, "a layer's mask data");
    const uint8_t defaultColor = in.u8("a layer's mask data");
    const uint8_t flags = in.u8("a layer's mask data");
    RasterMask user = MaskOf(rect, defaultColor, flags);
    const bool hasParameters = (flags & 16) != 0;
    // Parameters first only when there is no room for both them and a real mask.
    uint8_t parameterFlags = 0;
    uint64_t parameterLength = 0;
    if (hasParameters && in.left() >= 1) {
        uint8_t first = 0;
        in.bytes(&first, 1, "a layer's mask parameters");
        const uint64_t length = 1u + ((first & 1) ? 1u : 0u) + ((first & 2) ? 8u : 0u) +
                                ((first & 4) ? 1u : 0u) + ((first & 8) ? 8u : 0u);
        if (in.left() + 1 < 18 + length) {
            parameterFlags = first;
            parameterLength = length;
        } else {
            in.seek(in.position() - 1);
        }
    }
    auto readParameters = [&](uint8_t which) {
        double values[4] = {1.0, 0.0, 1.0, 0.0};  // user density, feather, vector's
        for (int bit = 0; bit < 4; ++bit) {
            if ((which & (1 << bit)) == 0) {
                continue;
            }
            if (bit % 2 == 0) {
                values[bit] = in.u8("a layer's mask parameters") / 255.0;
            } else {
                const uint64_t raw = in.number(8, "a layer's mask parameters");
                double feather = 0;
                std::memcpy(&feather, &raw, sizeof feather);
                values[bit] = feather >= 0 && feather < 1e6 ? feather : 0.0;
            }
        }
        return std::vector<double>(values, values + 4);
    };
    std::vector<double> parameters = {1.0, 0.0, 1.0, 0.0};
    if (parameterLength > 0) {
        parameters = readParameters(parameterFlags);
    }
    std::optional<RasterMask> real;
    if (in.left() >= 18) {
        const uint8_t realFlags = in.u8("a layer's mask data");
        const uint8_t realColor = in.u8("a layer's mask data");
        real = MaskOf(ReadRect(in, "a layer's mask data"), realColor, realFlags);
        if (hasParameters && parameterLength == 0 && in.left() >= 1) {
            parameters = readParameters(in.u8("a layer's mask parameters"));
        }
    }
    auto apply = [&](RasterMask& mask) {
        mask.density = parameters[mask.fromVector ? 2 : 0];
        mask.feather = parameters[mask.fromVector ? 3 : 1];
    };
    apply(user);
    layer.userMask = user;
    if (real) {
        apply(*real);
        layer.realMask = real;
    }
}

// Each range is four bytes: black's low and high, white's low and high;
// 0 0 255 255 lets everything through.
bool BlendIfIsDefault(const std::vector<uint8_t>& ranges) {
    for (size_t i = 0; i + 3 < ranges.size(); i += 4) {
        if (ranges[i] != 0 || ranges[i + 1] != 0 || ranges[i + 2] != 255 || ranges[i + 3] != 255) {
            return false;
        }
    }
    return true;
}

void ReadRecord(Cursor& in, const PsdDocument& document, Layer& layer, const BlockVisit* visit) {
    const bool psb = document.version == 2;
    layer.rect = ReadRect(in, "a layer record");
    const uint16_t channelCount = in.u16("a layer record");
    for (uint16_t c = 0; c < channelCount; ++c) {
        LayerChannel channel;
        channel.id = static_cast<int16_t>(in.u16("a layer record"));
        // Transparency and the two masks, then the document's channels. Real
        // documents without transparency carry a layer channel one past
        // their colour channels: its data is passed over by its length, and
        // nothing draws it.
        if (channel.id < -3) {
            Fail("A layer channel has the unknown identifier " + std::to_string(channel.id) + ".");
        }
        channel.length = in.number(psb ? 8 : 4, "a layer record");
        layer.channels.push_back(channel);
    }
    uint8_t signature[4];
    in.bytes(signature, 4, "a layer record");
    if (std::memcmp(signature, "8BIM", 4) != 0) {
        Fail("A layer record has no valid blend mode signature.");
    }
    const uint32_t blendKey = in.u32("a layer record");
    layer.opacity = in.u8("a layer record");
    layer.clipped = in.u8("a layer record") != 0;
    const uint8_t flags = in.u8("a layer record");
    layer.transparencyProtected = (flags & 1) != 0;
    layer.visible = (flags & 2) == 0;
    in.skip(1, "a layer record");
    const uint32_t extraLength = in.u32("a layer record");
    Cursor extra = in.inner(extraLength, "a layer record's extra data");
    in.skip(extraLength, "a layer record");

    Cursor maskData = extra.inner(extra.u32("a layer's mask data"), "a layer's mask data");
    extra.skip(maskData.left(), "a layer's mask data");
    const std::vector<uint8_t> ranges =
        extra.block(extra.u32("a layer's blending ranges"), "a layer's blending ranges");
    const uint8_t nameLength = extra.u8("a layer's name");
    std::vector<uint8_t> name = extra.block(nameLength, "a layer's name");
    layer.name = Utf8OfLatin1(name);
    extra.skip(std::min<uint64_t>(uint64_t(3 - nameLength % 4), extra.left()), "a layer's name");
    ReadMaskData(maskData, layer);

    RecordFacts facts{layer, document};
    if (const auto mode = BlendModeOfKey(blendKey)) {
        layer.blend = *mode;
    } else {
        facts.need("has the unknown blend mode \"" + KeyName(blendKey) + "\"");
    }
    ForEachInfoBlock(extra, psb, true, [&](InfoBlock block) {
        if (visit != nullptr) {
            Cursor copy = block.data;
            (*visit)(block.key, copy.block(copy.left(), "a block of additional layer information"));
        }
        ReadLayerBlock(block.key, block.data, facts);
    });
    const bool noPixels = layer.rect.width() == 0 || layer.rect.height() == 0;
    // Real files: a layer whose content is a fill or a vector shape keeps that
    // content drawn through its path in its pixels; one that only records
    // where its path came from ("vogk") keeps plain pixels under its path.
    layer.pixelsHoldShape = (facts.isFill || facts.hasVectorContent) && !noPixels;
    // A shape with pixels is drawn from them, unless it is the base of a
    // clipping group with a stroke (see StrokeAboveClippedLayers): its fill
    // and stroke are kept until that is known.
    const bool strokedShape =
        !noPixels && facts.strokeOn && layer.fill && !facts.fillOff && layer.vectorMask.has_value();
    // A vector mask with a density or feather lets the content show past the
    // shape, where the pixels hold nothing: a fill layer is drawn from its
    // content then, through its mask as any fill without pixels.
    const bool softVectorMask = layer.userMask && layer.userMask->fromVector &&
                                (layer.userMask->density < 1.0 || layer.userMask->feather > 0.0);
    const bool fillFromContent = layer.pixelsHoldShape && softVectorMask && layer.fill &&
                                 !facts.fillOff && !facts.strokeOn && layer.vectorMask.has_value();
    if (fillFromContent) {
        layer.pixelsHoldShape = false;
    }
    if ((!noPixels && !strokedShape && !fillFromContent) || facts.fillOff) {
        layer.fill.reset();  // its pixels are what is drawn, or it has nothing to draw
    }
    if (!noPixels && !strokedShape) {
        layer.stroke.reset();
    } else if (noPixels && facts.strokeOn && !layer.fill) {
        facts.need("is a shape layer with a stroke but no fill, without pixels");
    }
    // Such a layer's content reaches past its shape, which its pixels do not
    // hold: a density or feather of its vector mask would show it.
    if (layer.pixelsHoldShape && softVectorMask) {
        facts.need("has a vector mask with a density or feather");
    }
    // A fill without pixels is drawn from its content, a shape's through its path.
    if (facts.isFill && noPixels && !layer.fill) {
        facts.need("is a fill layer without pixels");
    }
    // An adjustment layer keeps where its vector mask came from ("vogk") too:
    // it is no shape.
    if (facts.isShape && facts.hasVectorMask && noPixels && !layer.fill && !facts.fillOff &&
        !layer.adjustment) {
        facts.need("is a shape layer without pixels");
    }
    // Effects read from their descriptor are the renderer's to draw or to
    // refuse; those only the older lrFX block states are not read.
    if (!facts.effectsOn.has_value() && facts.oldEffectsOn) {
        facts.need("has layer effects");
    }
    if (!facts.effectsOn.value_or(false)) {
        layer.effects.clear();
    } else if (layer.effects.empty()) {
        facts.need("has layer effects");  // of a kind no reader knows
    }
    // Knockout is drawn where real files show it: a layer of its own, at
    // full opacity and fill, within a group (LayerRender refuses it outside
    // one). How opacity, effects and clipping change it is not seen yet.
    if (layer.knocksOut && (layer.clipped || layer.opacity < 255 || layer.fillOpacity < 255 ||
                            layer.adjustment || !layer.effects.empty())) {
        facts.need("uses knockout with an opacity, layer effects or clipping");
    }
    if (!BlendIfIsDefault(ranges)) {
        facts.need("uses Blend If");
    }
    layer.needs = facts.needs;
}

// Layer info: the count, the records, then every layer's channels' data in
// the records' order, each channel starting with its compression code.
void ReadLayerInfo(Cursor in, const PsdDocument& document, LayerList& list,
                   const BlockVisit* visit) {
    if (in.left() == 0) {
        return;
    }
    const int16_t count = static_cast<int16_t>(in.u16("the layer count"));
    list.compositeHasTransparency = count < 0;
    const int layers = count < 0 ? -int(count) : count;
    list.layers.resize(size_t(layers));
    for (Layer& layer : list.layers) {
        ReadRecord(in, document, layer, visit);
    }
    for (Layer& layer : list.layers) {
        for (LayerChannel& channel : layer.channels) {
            if (channel.length > in.left()) {
                Fail("The data of a channel of layer " + QuotedName(layer.name) +
                     " reaches past the layer section.");
            }
            channel.offset = in.position();
            in.skip(channel.length, "a layer's channel data");
        }
    }
    AddArtboardBackgrounds(list);
    StrokeAboveClippedLayers(list);
}

}  // namespace

}  // namespace records

using records::Cursor;
using records::ForEachInfoBlock;
using records::InfoBlock;
using records::Key;
using records::ReadLayerInfo;

std::optional<BlendMode> BlendModeOfKey(uint32_t key) {
    static const std::pair<uint32_t, BlendMode> modes[] = {
        {Key("pass"), BlendMode::PassThrough},  {Key("norm"), BlendMode::Normal},
        {Key("diss"), BlendMode::Dissolve},     {Key("dark"), BlendMode::Darken},
        {Key("mul "), BlendMode::Multiply},     {Key("idiv"), BlendMode::ColorBurn},
        {Key("lbrn"), BlendMode::LinearBurn},   {Key("dkCl"), BlendMode::DarkerColor},
        {Key("lite"), BlendMode::Lighten},      {Key("scrn"), BlendMode::Screen},
        {Key("div "), BlendMode::ColorDodge},   {Key("lddg"), BlendMode::LinearDodge},
        {Key("lgCl"), BlendMode::LighterColor}, {Key("over"), BlendMode::Overlay},
        {Key("sLit"), BlendMode::SoftLight},    {Key("hLit"), BlendMode::HardLight},
        {Key("vLit"), BlendMode::VividLight},   {Key("lLit"), BlendMode::LinearLight},
        {Key("pLit"), BlendMode::PinLight},     {Key("hMix"), BlendMode::HardMix},
        {Key("diff"), BlendMode::Difference},   {Key("smud"), BlendMode::Exclusion},
        {Key("fsub"), BlendMode::Subtract},     {Key("fdiv"), BlendMode::Divide},
        {Key("hue "), BlendMode::Hue},          {Key("sat "), BlendMode::Saturation},
        {Key("colr"), BlendMode::Color},        {Key("lum "), BlendMode::Luminosity},
    };
    for (const auto& [candidate, mode] : modes) {
        if (candidate == key) {
            return mode;
        }
    }
    return std::nullopt;
}

namespace {

LayerList ReadLayersVisiting(const PsdDocument& document, const BlockVisit* visit) {
    LayerList list;
    list.typeGamma = TypeGammaOf(document);
    if (document.layerSectionLength == 0) {
        return list;
    }
    std::shared_ptr<const DocumentFile> file = document.file;
    if (!file) {
        file = std::make_shared<const DocumentFile>(document.path);
    }
    const bool psb = document.version == 2;
    Cursor section(*file, document.layerSectionOffset,
                   document.layerSectionOffset + document.layerSectionLength);
    const uint64_t infoLength = section.number(psb ? 8 : 4, "the layer info's length");
    Cursor info = section.inner(infoLength, "the layer info");
    section.skip(infoLength, "the layer info");
    if (infoLength > 0) {
        ReadLayerInfo(info, document, list, visit);
    }
    // The global mask, then the section's own blocks: the patterns, and in
    // 16- and 32-bit documents (an empty layer info) the layers in an Lr16
    // or Lr32 block.
    if (section.left() < 4) {
        return list;
    }
    section.skip(std::min<uint64_t>(section.u32("the global layer mask"), section.left()),
                 "the global layer mask");
    bool found = infoLength > 0;
    try {
        ForEachInfoBlock(section, psb, false, [&](InfoBlock block) {
            if (!found && (block.key == Key("Lr16") || block.key == Key("Lr32") ||
                           block.key == Key("Layr"))) {
                found = true;
                ReadLayerInfo(block.data, document, list, visit);
            }
            if (block.key == Key("Patt") || block.key == Key("Pat2") || block.key == Key("Pat3")) {
                list.patternBlocks.emplace_back(block.data.position(), block.data.left());
            }
        });
    } catch (const FormatError&) {
        // Damage past the layers costs only the patterns, which a fill
        // that needs one reports.
        if (infoLength == 0) {
            throw;
        }
    }
    return list;
}

}  // namespace

LayerList ReadLayers(const PsdDocument& document) {
    return ReadLayersVisiting(document, nullptr);
}

float TypeGammaOf(const PsdDocument& document) {
    // Seen on real files: type saved by Photoshop CS5 composites plainly,
    // by CS6 and every later version (CC, CC 2015..., 2020...) in the gamma.
    static const char prefix[] = "Adobe Photoshop ";
    const std::string& by = document.savedBy;
    if (by.compare(0, sizeof prefix - 1, prefix) == 0) {
        const std::string version = by.substr(sizeof prefix - 1);
        const bool creativeSuite = version.compare(0, 2, "CS") == 0;
        if (creativeSuite && (version.size() == 2 || (version[2] >= '1' && version[2] <= '5'))) {
            return 0.f;
        }
        // Before the Creative Suite: "7.0" and older.
        if (!creativeSuite && !version.empty() && version[0] >= '1' && version[0] <= '9' &&
            (version.size() == 1 || version[1] == '.')) {
            return 0.f;
        }
    }
    return 1.45f;
}

LayerList ReadLayers(const PsdDocument& document, const BlockVisit& visit) {
    return ReadLayersVisiting(document, &visit);
}

int DescriptorVersions(uint32_t key) {
    switch (key) {
        case Key("artb"):
        case Key("artd"):
        case Key("abdd"):
        case Key("SoCo"):
        case Key("GdFl"):
        case Key("PtFl"):
        case Key("vstk"):
        case Key("blwh"):
        case Key("vibA"):
        case Key("CgEd"):
            return 1;
        case Key("lfx2"):
        case Key("lmfx"):
        case Key("vscg"):  // a key, then the version
            return 2;
        case Key("SoLd"):  // a key and two versions
        case Key("SoLE"):
            return 3;
        default:
            return -1;
    }
}

}  // namespace engine
