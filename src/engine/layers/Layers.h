// A document's layers as the layer section describes them: what each layer
// is, where its channels' data lies, how it is blended and masked. Reading
// them (LayerRecords), their rows (LayerChannelRows), their masks
// (MaskRows, VectorMask) and compositing them (Compositor) each have a file
// of their own; this one holds only what they share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// A layer's name as a message quotes it: in quotes, cut after 100
// characters with "…", so that a name of any length leaves the message
// readable (and small enough to reach the user).
std::string QuotedName(const std::string& name);

// Every blend mode a layer or a group can state, by its key.
enum class BlendMode : uint8_t {
    PassThrough,   // "pass": groups only
    Normal,        // "norm"
    Dissolve,      // "diss"
    Darken,        // "dark"
    Multiply,      // "mul "
    ColorBurn,     // "idiv"
    LinearBurn,    // "lbrn"
    DarkerColor,   // "dkCl"
    Lighten,       // "lite"
    Screen,        // "scrn"
    ColorDodge,    // "div "
    LinearDodge,   // "lddg"
    LighterColor,  // "lgCl"
    Overlay,       // "over"
    SoftLight,     // "sLit"
    HardLight,     // "hLit"
    VividLight,    // "vLit"
    LinearLight,   // "lLit"
    PinLight,      // "pLit"
    HardMix,       // "hMix"
    Difference,    // "diff"
    Exclusion,     // "smud"
    Subtract,      // "fsub"
    Divide,        // "fdiv"
    Hue,           // "hue "
    Saturation,    // "sat "
    Color,         // "colr"
    Luminosity,    // "lum "
};

// The mode of a four-character key read big-endian ('n' 'o' 'r' 'm' is
// 0x6e6f726d); nothing for a key no mode has.
std::optional<BlendMode> BlendModeOfKey(uint32_t key);

// An adjustment layer's block as stored, its key ("levl", "curv"...) and
// its data; the render stage makes it a function.
struct AdjustmentBlock {
    uint32_t key = 0;
    std::vector<uint8_t> data;
};

class Descriptor;

// What a fill draws: a solid colour ("SoCo") in the document's own colour
// channels (0..1 each, as the samples store them), or the settings of a
// gradient ("GdFl") or a pattern ("PtFl"), which the render stage reads;
// key 0 for nothing (a shape's stroke drawn as a layer of its own).
struct LayerFill {
    uint32_t key = 0;
    std::vector<float> color;                    // SoCo
    std::shared_ptr<const Descriptor> settings;  // GdFl, PtFl
};

// A rectangle in document pixels, bottom and right exclusive; it may reach
// outside the document or be empty.
struct LayerRect {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;

    int64_t width() const { return right > left ? int64_t(right) - left : 0; }
    int64_t height() const { return bottom > top ? int64_t(bottom) - top : 0; }
};

// One channel of a layer: its identifier (0, 1, 2... the colour channels;
// -1 transparency; -2 the user mask; -3 the real user mask) and where its
// data lies in the file, starting at its two-byte compression code.
struct LayerChannel {
    int16_t id = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// A raster mask: its rectangle, the value it has outside it (0 or 255), and
// the settings the mask parameters give (density 0..1, feather in pixels).
struct RasterMask {
    LayerRect rect;
    uint8_t defaultColor = 0;
    bool disabled = false;
    bool relativeToLayer = false;  // position relative to the layer
    bool inverted = false;         // "invert layer mask when blending"
    double density = 1.0;
    double feather = 0.0;
    // The mask was rendered from other data (flag bit 3): real files set it
    // on channel -2 when the layer also has a vector mask, and then -2 is the
    // vector mask's raster form and -3 the painted user mask. Its density
    // and feather are then the vector mask's.
    bool fromVector = false;
};

// A point of a path in document pixels (the file's 8.24 fixed-point
// fractions of the document's height and width, scaled).
struct PathPoint {
    double x = 0;
    double y = 0;
};

// A Bezier knot: the control point before it, the anchor, the control point after.
struct PathKnot {
    PathPoint before;
    PathPoint anchor;
    PathPoint after;
};

// How a sub-path's shape joins the shapes before it (the operation a
// sub-path length record states). SameShape sub-paths belong to the shape
// of the one before them and fill with it by the fill rule; a shape is
// then combined with what the shapes before it left, the first with an
// empty mask (a full one when it subtracts).
enum class PathOperation : int8_t {
    SameShape = -1,
    Exclude = 0,
    Combine = 1,
    Subtract = 2,
    Intersect = 3,
};

struct SubPath {
    bool closed = false;
    std::vector<PathKnot> knots;
    // The default keeps every sub-path in one shape filled by the fill rule.
    PathOperation operation = PathOperation::SameShape;
};

// A vector mask ("vmsk" or "vsms"): its sub-paths, how they fill, and its flags.
struct VectorMask {
    std::vector<SubPath> paths;
    bool evenOdd = false;  // the path's fill rule: even-odd, else non-zero winding
    // The initial fill rule record: a mask without sub-paths shows all
    // (Photoshop's "reveal all") rather than nothing. Real files show it
    // changes nothing once there are sub-paths.
    bool startsFilled = false;
    bool inverted = false;
    bool notLinked = false;
    bool disabled = false;
};

// One enabled layer effect as its descriptor states it (LayerEffects.cpp),
// the global light already taken where the effect uses it.
struct LayerEffect {
    enum class Kind : uint8_t {
        DropShadow,
        InnerShadow,
        OuterGlow,
        InnerGlow,
        BevelEmboss,
        Satin,
        ColorOverlay,
        GradientOverlay,
        PatternOverlay,
        Stroke,
    };
    enum class Position : uint8_t { Outside, Inside, Center };
    enum class Paint : uint8_t { Color, Gradient, Pattern };

    Kind kind = Kind::DropShadow;
    BlendMode mode = BlendMode::Normal;
    float opacity = 1.f;       // 0..1
    std::vector<float> color;  // the document's own samples; empty when not a plain colour
    double angle = 0;          // degrees, counter-clockwise from the right: where the light is
    double distance = 0;       // pixels
    double size = 0;           // pixels: blur size, glow size, stroke width
    double spread = 0;         // 0..1: spread (outer effects) or choke (inner)
    double range = 0.5;        // 0..1: the glows' contour range
    double noise = 0;          // 0..1
    Position position = Position::Outside;  // strokes
    bool fromCenter = false;                // inner glow from the centre rather than the edges
    bool precise = false;                   // glow technique "precise" rather than "softer"
    bool linearContour = true;              // the contour is the straight line
    bool knocksOut = true;                  // "layer knocks out drop shadow"
    // What the effect paints with: its colour, or a gradient or a pattern
    // that the effect's own descriptor (`settings`) places, read when drawn.
    Paint paint = Paint::Color;
    std::shared_ptr<const Descriptor> settings;
};

struct Layer {
    // What a record stands for: a layer with pixels, or one end of a group.
    // Stored bottom to top, a group's contents lie between its GroupEnd (the
    // "bounding section divider", below) and its GroupStart (the folder
    // record, above, carrying the group's name, blend mode and opacity).
    enum class Kind : uint8_t { Pixels, GroupStart, GroupEnd };

    std::string name;  // "luni" when present, else the Pascal name; UTF-8
    Kind kind = Kind::Pixels;
    bool groupOpen = true;  // GroupStart only
    LayerRect rect;
    std::vector<LayerChannel> channels;
    BlendMode blend = BlendMode::Normal;
    uint8_t opacity = 255;
    uint8_t fillOpacity = 255;  // "iOpa"
    bool clipped = false;       // clipped to the layer below
    bool visible = true;
    bool transparencyProtected = false;
    bool blendClippedAsGroup = true;     // "clbl"
    bool blendInteriorElements = false;  // "infx"
    // "Layer mask hides effects" ("lmgm"), "vector mask hides effects"
    // ("vmgm"): the mask cuts the effects too, rather than shaping the layer
    // they are drawn from.
    bool maskHidesEffects = false;
    std::optional<RasterMask> userMask;  // channel -2
    // Channel -3. Real files have it when a layer has both masks: then -2
    // (userMask, fromVector set) is the vector mask rendered and -3 the
    // painted user mask.
    std::optional<RasterMask> realMask;
    std::optional<VectorMask> vectorMask;  // "vmsk" or "vsms"
    // A fill or vector-shape layer with pixels: they are its content already drawn
    // through its vector mask, which is not to be applied again.
    bool pixelsHoldShape = false;
    // "knko" shallow: the layer is laid on what lay at the bottom of its
    // group, and that replaces what lies below it within the group, as far
    // as it covers.
    bool knocksOut = false;
    // A type layer ("TySh"): its pixels are the text drawn, whose edges
    // Photoshop blends in a gamma space of its own (Compositor).
    bool isType = false;
    std::optional<AdjustmentBlock> adjustment;  // an adjustment layer's
    // A fill layer's content, or a shape layer's fill ("vscg"), drawn over
    // the whole canvas through the layer's masks when the layer has no pixels.
    std::optional<LayerFill> fill;
    // A shape's stroke ("vstk") when it is on, drawn over its fill when the
    // layer has no pixels, and kept for a layer with effects, which draw it
    // again above their interior ones.
    std::shared_ptr<const Descriptor> stroke;
    // An artboard's background (GroupStart only; empty for none or a
    // transparent one), in the document's samples: the layer reading puts
    // a fill of it below the artboard's layers.
    std::vector<float> artboardBackground;
    // The layer effects that are on (lmfx, else lfx2), bottom effect first
    // as Photoshop lists them; empty when none is, or the master switch is off.
    std::vector<LayerEffect> effects;
    // Empty when the stored pixels are all the layer needs to be drawn;
    // otherwise what else it needs, to follow 'Layer "name" ', e.g. "is an
    // adjustment layer" or "has layer effects".
    std::string needs;
};

struct LayerList {
    std::vector<Layer> layers;  // bottom to top, as stored
    // A negative layer count: the composite's first extra channel is its
    // transparency.
    bool compositeHasTransparency = false;
    // The gamma in which type layers' normal blending runs, 0 for plain
    // blending: Photoshop's "Blend Text Colors Using Gamma" (1.45 by
    // default) arrived with Photoshop CS6; documents saved by CS5 and
    // earlier show their type blended plainly.
    float typeGamma = 0.f;
    // Where the document's patterns lie in its file: the data (offset and
    // length) of each "Patt", "Pat2" and "Pat3" block among the layer
    // section's own blocks; a pattern fill reads the one it draws.
    std::vector<std::pair<uint64_t, uint64_t>> patternBlocks;
};

}  // namespace engine
