// A Photoshop document (PSD or PSB) as far as its stored composite image
// goes: the header, the colour mode data, the image resources that concern
// the composite, the layer count and where the composite's data lies. Opening
// reads and checks all of that but no pixels; CompositeRows then hands out
// the composite's rows one at a time, from the file the document was opened
// from.
//
// Written from Adobe's public description of the Photoshop file format; the
// ZIP-with-prediction layouts follow the public descriptions noted where
// they are decoded.
#pragma once

#include "ChannelRows.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class DocumentFile;
class Inflater;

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

// The mode's name as Photoshop shows it ("RGB", "Grayscale"...).
const char* ModeName(ColorMode mode);

// A document that cannot be read: the message names the problem.
struct FormatError {
    std::string message;
};

// How a channel that is not a colour channel shows (resource 1077): the
// colour it is shown in, given in one of Photoshop's colour spaces, its
// opacity in percent, and its kind.
struct ChannelDisplay {
    enum Kind : uint8_t { Selected = 0, Masked = 1, Spot = 2 };
    uint16_t colorSpace = 0;  // 0 RGB, 1 HSB, 2 CMYK, 7 Lab, 8 gray
    uint16_t color[4] = {};
    uint16_t opacity = 100;
    uint8_t kind = Selected;
};

struct PsdDocument {
    std::string path;
    std::shared_ptr<const DocumentFile> file;  // kept open: the pixels are read from it
    int version = 1;                           // 1 PSD, 2 PSB
    int channels = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    ColorMode mode = ColorMode::RGB;
    std::vector<uint8_t> colorModeData;
    std::vector<uint8_t> iccProfile;  // resource 1039, empty when none
    // What the document says about itself, each empty when it says nothing:
    // XMP (1060), EXIF as a TIFF structure (1058, or 1059 when only that is
    // there) and IPTC-NAA records (1028). Checked only when written.
    std::vector<uint8_t> xmp;
    std::vector<uint8_t> exif;
    std::vector<uint8_t> iptc;
    std::vector<ChannelDisplay> channelDisplay;  // resource 1077, one per extra channel
    int transparentIndex = -1;                   // resource 1047, Indexed only
    int colorTableEntries = 256;                 // resource 1046, Indexed only
    bool hasRealComposite = true;                // resource 1057
    // The application version that saved the document, as resource 1057
    // names it ("Adobe Photoshop CS5", "Adobe Photoshop 2026"), ASCII only;
    // empty when the document does not say.
    std::string savedBy;
    bool firstExtraIsTransparency = false;  // resource 1053 gives it identifier 0
    bool hasLayerCount = false;
    int layerCount = 0;  // signed, as stored
    Compression compression = Compression::Raw;
    // The layer and mask section's contents, after its length (0 and 0 when empty).
    uint64_t layerSectionOffset = 0;
    uint64_t layerSectionLength = 0;
    uint64_t compositeOffset = 0;  // the composite's data, after its compression code
    uint64_t compositeLength = 0;
    uint64_t fileSize = 0;
    // Resource 1005: pixels per inch, 16.16 fixed point (real files store
    // inches whatever unit Photoshop shows); 0 when the document states none.
    uint32_t horizontalResolution = 0;
    uint32_t verticalResolution = 0;
    // Resources 1037 and 1049: the global light that layer effects with "use
    // global light" take, in degrees (Photoshop's defaults when absent).
    int32_t globalLightAngle = 120;
    int32_t globalLightAltitude = 30;

    // The colour channels of the mode (RGB 3, CMYK 4, Lab 3, others 1).
    int colorChannels() const;
    // The channel that holds the composite's transparency, or -1.
    int alphaChannel() const;
    // Bytes of one stored row of one channel.
    uint64_t rowBytes() const;
};

// Reads and checks everything but the pixels. Throws FormatError.
PsdDocument ReadPsdDocument(const std::string& path);

// The composite's rows, each channel's row in its stored form (big-endian
// samples, bits for depth 1), one row at a time from the top. Throws
// FormatError when the data turns out wrong.
class CompositeRows : public ChannelRows {
public:
    // Only the channels listed are decoded (colour channels and alpha).
    CompositeRows(const PsdDocument& document, std::vector<int> channels);
    ~CompositeRows() override;
    CompositeRows(const CompositeRows&) = delete;
    CompositeRows& operator=(const CompositeRows&) = delete;

    // Decodes the next row; rowOf(i) is then the row of the i-th listed channel.
    void next() override;
    const uint8_t* rowOf(size_t listed) const override { return rows_[slotOf_[listed]].data(); }

private:
    void readAt(uint64_t offset, uint8_t* into, size_t size);
    void readRowTable();
    void startInflating();

    const PsdDocument& document_;
    std::shared_ptr<const DocumentFile> file_;
    std::vector<int> wanted_;     // the channels listed, each once, in the order they are stored
    std::vector<size_t> slotOf_;  // for each listed channel, its place in wanted_
    uint32_t y_ = 0;
    std::vector<std::vector<uint8_t>> rows_;  // one per wanted channel
    // RLE: where each stored row of the wanted channels starts and how long it is.
    std::vector<uint64_t> rowStart_;
    std::vector<uint32_t> rowLength_;
    std::vector<uint8_t> packed_;
    // ZIP: one reader of the deflate stream per wanted channel, each at its
    // channel's next row; or, when a plane is smaller than such a reader,
    // the wanted planes whole.
    std::vector<std::unique_ptr<Inflater>> inflaters_;
    std::vector<std::vector<uint8_t>> planes_;
    std::vector<uint8_t> regrouped_;
};

}  // namespace engine
