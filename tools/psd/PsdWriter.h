// A small writer of Photoshop documents (PSD and PSB) holding only a composite
// image: enough to make sample files and test fixtures that show exactly what
// they are meant to show.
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
};

// The bytes of one row of a plane.
int RowBytes(const Document& document);

// Fills planes with a smooth, recognisable picture of the document's size,
// mode and depth, so a decoder's output can be compared with it.
void PaintTestPicture(Document& document);

QByteArray Encode(const Document& document);
bool WriteFile(const Document& document, const QString& path);

}  // namespace psd
