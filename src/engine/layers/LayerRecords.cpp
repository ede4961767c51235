// Reads the layer records as Adobe's public description of the file format
// lays them out, with what real files do otherwise noted where it is read.
// Every length is checked against the block that encloses it before it is
// used, and only small blocks (a name, a path, an effects descriptor) are
// held in memory, each no longer than the file.
#include "LayerRecords.h"

#include "DocumentFile.h"

#include <cstring>

namespace engine {

namespace {

[[noreturn]] void Fail(const std::string& message) {
    throw FormatError{message};
}

constexpr uint32_t Key(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string KeyText(uint32_t key) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(key >> (24 - 8 * i));
        text[size_t(i)] = c >= 32 && c < 127 ? c : '?';
    }
    return text;
}

// Big-endian reads from one block of the file, never past the block's end.
class Cursor {
public:
    Cursor(const DocumentFile& file, uint64_t start, uint64_t end)
        : file_(file), position_(start), end_(end) {}

    uint64_t position() const { return position_; }
    uint64_t end() const { return end_; }
    uint64_t left() const { return end_ - position_; }

    void bytes(uint8_t* into, uint64_t count, const char* what) {
        if (count > left() || !file_.read(position_, into, size_t(count))) {
            Fail(std::string("The layer section ends inside ") + what + ".");
        }
        position_ += count;
    }
    std::vector<uint8_t> block(uint64_t count, const char* what) {
        if (count > left()) {
            Fail(std::string("The layer section ends inside ") + what + ".");
        }
        std::vector<uint8_t> data(static_cast<size_t>(count));
        bytes(data.data(), count, what);
        return data;
    }
    uint64_t number(int width, const char* what) {
        uint8_t raw[8];
        bytes(raw, uint64_t(width), what);
        uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            value = value << 8 | raw[i];
        }
        return value;
    }
    uint8_t u8(const char* what) { return static_cast<uint8_t>(number(1, what)); }
    uint16_t u16(const char* what) { return static_cast<uint16_t>(number(2, what)); }
    uint32_t u32(const char* what) { return static_cast<uint32_t>(number(4, what)); }
    int32_t i32(const char* what) { return static_cast<int32_t>(u32(what)); }
    void skip(uint64_t count, const char* what) {
        if (count > left()) {
            Fail(std::string("The layer section ends inside ") + what + ".");
        }
        position_ += count;
    }
    void seek(uint64_t offset) { position_ = std::min(offset, end_); }
    // A block inside this one, of the length just read.
    Cursor inner(uint64_t length, const char* what) {
        if (length > left()) {
            Fail(std::string("The length of ") + what + " reaches past its enclosing block.");
        }
        return Cursor(file_, position_, position_ + length);
    }

private:
    const DocumentFile& file_;
    uint64_t position_;
    uint64_t end_;
};

// The keys whose length PSB widens to 8 bytes. Adobe's description lists
// all but "cinf", which real PSB files also store with 8 bytes.
bool HasLongLength(uint32_t key) {
    switch (key) {
        case Key("LMsk"):
        case Key("Lr16"):
        case Key("Lr32"):
        case Key("Layr"):
        case Key("Mt16"):
        case Key("Mt32"):
        case Key("Mtrn"):
        case Key("Alph"):
        case Key("FMsk"):
        case Key("lnk2"):
        case Key("FEid"):
        case Key("FXid"):
        case Key("PxSD"):
        case Key("cinf"):
            return true;
        default:
            return false;
    }
}

bool IsAdjustment(uint32_t key) {
    switch (key) {
        case Key("levl"):
        case Key("curv"):
        case Key("brit"):
        case Key("blnc"):
        case Key("hue "):
        case Key("hue2"):
        case Key("selc"):
        case Key("mixr"):
        case Key("grdm"):
        case Key("phfl"):
        case Key("expA"):
        case Key("vibA"):
        case Key("thrs"):
        case Key("post"):
        case Key("nvrt"):
        case Key("blwh"):
        case Key("clrL"):
        case Key("CgEd"):
            return true;
        default:
            return false;
    }
}

// One block of additional layer information: its key and where its data lies.
struct InfoBlock {
    uint32_t key = 0;
    Cursor data;
};

// The blocks of additional information from the cursor to its end. Within a
// layer record real files count the padding to 4 bytes in the length; in
// the section's own list they do not, and the next block starts at the next
// multiple of 4; both are taken.
// Something else where a block should start ends a layer record's list with
// an error, the section's list (which the layers do not depend on) quietly.
template <typename Visit>
void ForEachInfoBlock(Cursor& in, bool psb, bool strict, Visit visit) {
    const uint64_t start = in.position();
    while (in.left() >= 12) {
        uint8_t head[8];
        in.bytes(head, 8, "additional layer information");
        if (std::memcmp(head, "8BIM", 4) != 0 && std::memcmp(head, "8B64", 4) != 0) {
            const uint64_t aligned = start + (in.position() - 8 - start + 3) / 4 * 4;
            if (aligned == in.position() - 8) {
                if (!strict) {
                    return;
                }
                Fail("A block of additional layer information has no valid signature.");
            }
            in.seek(aligned);
            continue;
        }
        const uint32_t key = Get32(head + 4);
        const uint64_t length =
            in.number(psb && HasLongLength(key) ? 8 : 4, "additional layer information");
        Cursor data = in.inner(length, "a block of additional layer information");
        in.skip(length, "additional layer information");
        visit(InfoBlock{key, data});
    }
}

std::string Utf8OfUtf16(const std::vector<uint8_t>& units) {
    std::string text;
    for (size_t i = 0; i + 1 < units.size(); i += 2) {
        uint32_t code = Get16(&units[i]);
        if (code >= 0xd800 && code < 0xdc00 && i + 3 < units.size()) {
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
            Fail("The mask data of layer \"" + layer.name + "\" is too short.");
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

// Whether a descriptor of layer effects (lfx2, lmfx) has any effect on. Real
// files keep a descriptor whose effects are all switched off (25 of the
// corpus's layers), and one whose master switch is off: the effects count
// only when the master switch is on (or absent) and one effect's "enab" is
// true. The descriptor's keys are found by their bytes, a four-character
// key stored after a zero length, followed by its type; a full descriptor
// reader would tell no more for this question.
bool DescriptorHasEffectsOn(const std::vector<uint8_t>& data) {
    static const uint8_t master[] = {0,   0,   0,   14,  'm', 'a', 's', 't', 'e', 'r', 'F',
                                     'X', 'S', 'w', 'i', 't', 'c', 'h', 'b', 'o', 'o', 'l'};
    static const uint8_t enabled[] = {0, 0, 0, 0, 'e', 'n', 'a', 'b', 'b', 'o', 'o', 'l'};
    auto find = [&](const uint8_t* what, size_t size, size_t from) {
        for (size_t i = from; i + size < data.size(); ++i) {
            if (std::memcmp(&data[i], what, size) == 0) {
                return i + size;
            }
        }
        return data.size();
    };
    const size_t switchAt = find(master, sizeof master, 0);
    if (switchAt < data.size() && data[switchAt] == 0) {
        return false;
    }
    for (size_t at = find(enabled, sizeof enabled, 0); at < data.size();
         at = find(enabled, sizeof enabled, at)) {
        if (data[at] != 0) {
            return true;
        }
    }
    return false;
}

// Whether an artboard's descriptor (artb, artd, abdd) gives it a background
// of its own colour (2 black, 4 one of the user's): white (1) and
// transparent (3) look as the layers alone do on white.
bool ArtboardHasColoredBackground(const std::vector<uint8_t>& data) {
    static const char key[] = "artboardBackgroundTypelong";
    const size_t size = sizeof key - 1;
    for (size_t i = 0; i + size + 4 <= data.size(); ++i) {
        if (std::memcmp(&data[i], key, size) == 0) {
            const uint8_t* value = &data[i + size];
            const uint32_t type = uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 |
                                  uint32_t(value[2]) << 8 | value[3];
            return type == 2 || type == 4;
        }
    }
    return false;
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

// Effects descriptors are a few kilobytes; one that claims more is read no
// further than this, which still holds every switch a real one has.
constexpr uint64_t kLongestEffects = uint64_t(4) << 20;

void ReadRecord(Cursor& in, const PsdDocument& document, Layer& layer) {
    const bool psb = document.version == 2;
    layer.rect = ReadRect(in, "a layer record");
    const uint16_t channelCount = in.u16("a layer record");
    for (uint16_t c = 0; c < channelCount; ++c) {
        LayerChannel channel;
        channel.id = static_cast<int16_t>(in.u16("a layer record"));
        // Transparency and the two masks, then the document's channels.
        if (channel.id < -3 || channel.id >= std::max(document.channels, 1)) {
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

    std::string needs;
    auto need = [&](const std::string& what) {
        if (needs.empty()) {
            needs = what;
        }
    };
    if (const auto mode = BlendModeOfKey(blendKey)) {
        layer.blend = *mode;
    } else {
        need("has the unknown blend mode \"" + KeyText(blendKey) + "\"");
    }
    bool isFill = false;
    bool isShape = false;
    bool hasVectorContent = false;
    bool hasVectorMask = false;
    std::optional<bool> effectsOn;  // from lfx2 or lmfx, which supersede lrFX
    bool oldEffectsOn = false;
    ForEachInfoBlock(extra, psb, true, [&](InfoBlock block) {
        Cursor& data = block.data;
        switch (block.key) {
            case Key("luni"): {
                const uint64_t count = data.u32("a layer's Unicode name");
                if (count > data.left() / 2) {
                    Fail("A layer's Unicode name is longer than its block.");
                }
                layer.name = Utf8OfUtf16(data.block(count * 2, "a layer's Unicode name"));
                break;
            }
            case Key("lsct"):
            case Key("lsdk"): {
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
                break;
            }
            case Key("iOpa"):
                layer.fillOpacity = data.u8("a layer's fill opacity");
                break;
            case Key("clbl"):
                layer.blendClippedAsGroup = data.u8("a layer's blending options") != 0;
                break;
            case Key("infx"):
                layer.blendInteriorElements = data.u8("a layer's blending options") != 0;
                break;
            case Key("knko"):
                if (data.u8("a layer's knockout") != 0) {
                    need("uses knockout");
                }
                break;
            case Key("vmsk"):
            case Key("vsms"):
                layer.vectorMask = ReadVectorMask(data, document);
                hasVectorMask = true;
                break;
            case Key("SoCo"):
            case Key("GdFl"):
            case Key("PtFl"):
                isFill = true;
                break;
            case Key("vscg"):
            case Key("vstk"):
                isShape = true;
                hasVectorContent = true;
                break;
            case Key("vogk"):
                isShape = true;
                break;
            case Key("lfx2"):
            case Key("lmfx"): {
                const bool on = DescriptorHasEffectsOn(
                    data.block(std::min(data.left(), kLongestEffects), "a layer's effects"));
                effectsOn = effectsOn.value_or(false) || on;
                break;
            }
            case Key("artb"):
            case Key("artd"):
            case Key("abdd"):
                if (ArtboardHasColoredBackground(
                        data.block(std::min(data.left(), kLongestEffects), "a layer's artboard"))) {
                    need("is an artboard with a background colour");
                }
                break;
            case Key("lrFX"):
                oldEffectsOn = OldEffectsAreOn(
                    data.block(std::min(data.left(), kLongestEffects), "a layer's effects"));
                break;
            default:
                if (IsAdjustment(block.key)) {
                    need("is an adjustment layer");
                }
                break;
        }
    });
    const bool noPixels = layer.rect.width() == 0 || layer.rect.height() == 0;
    // Real files: a layer whose content is a fill or a vector shape keeps that
    // content drawn through its path in its pixels; one that only records
    // where its path came from ("vogk") keeps plain pixels under its path.
    layer.pixelsHoldShape = (isFill || hasVectorContent) && !noPixels;
    // Such a layer's content reaches past its shape, which its pixels do not
    // hold: a density or feather of its vector mask would show it.
    if (layer.pixelsHoldShape && layer.userMask && layer.userMask->fromVector &&
        (layer.userMask->density < 1.0 || layer.userMask->feather > 0.0)) {
        need("has a vector mask with a density or feather");
    }
    if (isFill && noPixels) {
        need("is a fill layer without pixels");
    }
    if (isShape && hasVectorMask && noPixels) {
        need("is a shape layer without pixels");
    }
    if (effectsOn.value_or(oldEffectsOn)) {
        need("has layer effects");
    }
    if (!BlendIfIsDefault(ranges)) {
        need("uses Blend If");
    }
    layer.needs = needs;
}

// Layer info: the count, the records, then every layer's channels' data in
// the records' order, each channel starting with its compression code.
void ReadLayerInfo(Cursor in, const PsdDocument& document, LayerList& list) {
    if (in.left() == 0) {
        return;
    }
    const int16_t count = static_cast<int16_t>(in.u16("the layer count"));
    list.compositeHasTransparency = count < 0;
    const int layers = count < 0 ? -int(count) : count;
    list.layers.resize(size_t(layers));
    for (Layer& layer : list.layers) {
        ReadRecord(in, document, layer);
    }
    for (Layer& layer : list.layers) {
        for (LayerChannel& channel : layer.channels) {
            if (channel.length > in.left()) {
                Fail("The data of a channel of layer \"" + layer.name +
                     "\" reaches past the layer section.");
            }
            channel.offset = in.position();
            in.skip(channel.length, "a layer's channel data");
        }
    }
}

}  // namespace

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

LayerList ReadLayers(const PsdDocument& document) {
    LayerList list;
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
        ReadLayerInfo(info, document, list);
        return list;
    }
    // 16- and 32-bit documents: an empty layer info, the global mask, then
    // the layers in an Lr16 or Lr32 block among the section's additional information.
    if (section.left() < 4) {
        return list;
    }
    section.skip(section.u32("the global layer mask"), "the global layer mask");
    bool found = false;
    ForEachInfoBlock(section, psb, false, [&](InfoBlock block) {
        if (!found &&
            (block.key == Key("Lr16") || block.key == Key("Lr32") || block.key == Key("Layr"))) {
            found = true;
            ReadLayerInfo(block.data, document, list);
        }
    });
    return list;
}

}  // namespace engine
