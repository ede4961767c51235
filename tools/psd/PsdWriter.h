// A small writer of Photoshop documents (PSD and PSB): a composite image and,
// when asked, layers with their channels, masks and any additional layer
// information given as raw blocks: enough to make sample files and test
// fixtures that show exactly what they are meant to show.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace psd {

enum class ColorMode : uint16_t {
    Bitmap = 0,
    Grayscale = 1,
    Indexed = 2,
    RGB = 3,
    CMYK = 4,
    Multichannel = 7,
    Duotone = 8,
    Lab = 9,
};

enum class Compression : uint16_t { Raw = 0, RLE = 1, Zip = 2, ZipPredicted = 3 };

// A rectangle in document pixels, bottom and right exclusive.
struct Rect {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
};

// One channel of a layer: -1 transparency, -2 the user mask, -3 the real user
// mask, 0... the colour channels. Its plane covers the layer's rectangle (the
// mask's for -2, the real mask's for -3), rows top to bottom, as stored.
struct LayerChannel {
    int16_t id = 0;
    QByteArray plane;
    Compression compression = Compression::Raw;
    // Written as they are instead of encoding the plane, to make damaged data.
    std::optional<QByteArray> storedBytes;
};

struct LayerMask {
    Rect rect;
    uint8_t defaultColor = 0;
    uint8_t flags =
        0;  // 1 relative, 2 disabled, 4 invert, 8 from vector data; 16 is added with parameters
    // The parameters, each written only when given.
    std::optional<uint8_t> userDensity;
    std::optional<double> userFeather;
    std::optional<uint8_t> vectorDensity;
    std::optional<double> vectorFeather;
    // The real user mask (channel -3), written after the first one's 18
    // bytes and before the parameters, as Photoshop does.
    std::optional<Rect> realRect;
    uint8_t realDefaultColor = 0;
    uint8_t realFlags = 0;
};

struct Layer {
    QString name;  // the Pascal name, Latin-1; add a "luni" block for Unicode
    Rect rect;
    QByteArray blendKey = "norm";
    uint8_t opacity = 255;
    bool clipped = false;
    uint8_t flags = 0;  // 1 transparency protected, 2 hidden
    std::vector<LayerChannel> channels;
    std::optional<LayerMask> mask;
    QByteArray blendingRanges;  // as stored; empty for none
    // Additional layer information, key and data, written in this order.
    std::vector<std::pair<QByteArray, QByteArray>> info;
};

struct Document {
    int version = 1;  // 1 PSD, 2 PSB
    int width = 0;
    int height = 0;
    int depth = 8;  // 1, 8, 16 or 32 bits per sample
    ColorMode mode = ColorMode::RGB;
    Compression compression = Compression::Raw;
    // One plane per channel, rows top to bottom, samples big-endian as stored.
    std::vector<QByteArray> planes;
    // 768 bytes for Indexed, the duotone data for Duotone, else empty.
    QByteArray colorModeData;
    // Image resources by id (1039 an ICC profile, 1057 version info...).
    std::vector<std::pair<uint16_t, QByteArray>> resources;
    // The layer count the layer section states (negative: the first extra
    // channel is the composite's transparency); none when there is no section.
    std::optional<int16_t> layerCount;
    // Written bottom to top in the layer section or, for 16 and 32 bits, in
    // an Lr16 or Lr32 block after it, as Photoshop does; the count is
    // negative when layerCount is.
    std::vector<Layer> layers;
    // Additional information of the section itself, written before any
    // Lr16/Lr32 block; as in Photoshop's files each length is the data's
    // own, and the next block starts at the next multiple of 4.
    std::vector<std::pair<QByteArray, QByteArray>> globalInfo;
};

// The bytes of one row of a plane.
int RowBytes(const Document& document);

// Fills planes with a smooth, recognisable picture of the document's size,
// mode and depth, so a decoder's output can be compared with it.
void PaintTestPicture(Document& document);

// Marks the document as saved without its composite image: a version-info
// resource (1057) whose "has real merged data" is off, as Photoshop writes
// it with "Maximize Compatibility" turned off. The planes stay as written.
void MarkWithoutComposite(Document& document);

QByteArray Encode(const Document& document);
bool WriteFile(const Document& document, const QString& path);

}  // namespace psd
