#include "PsdDocument.h"

#include "WorkCount.h"

#include "DocumentFile.h"
#include "Inflater.h"
#include "RowCoding.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

[[noreturn]] void Fail(const std::string& message) {
    throw FormatError{message};
}

// Big-endian reads from a file, every one checked against the file's end.
class Input {
public:
    explicit Input(const DocumentFile& file) : file_(file) {}

    uint64_t size() const { return file_.size(); }
    uint64_t position() const { return position_; }
    uint64_t left() const { return file_.size() - position_; }

    void bytes(void* into, uint64_t count, const char* what) {
        if (count > left() || !file_.read(position_, static_cast<uint8_t*>(into), count)) {
            Fail(std::string("The file ends inside its ") + what + ".");
        }
        position_ += count;
    }
    std::vector<uint8_t> block(uint64_t count, const char* what) {
        if (count > left()) {
            Fail(std::string("The file ends inside its ") + what + ".");
        }
        std::vector<uint8_t> data(count);
        bytes(data.data(), count, what);
        return data;
    }
    uint64_t number(int width, const char* what) {
        uint8_t raw[8];
        bytes(raw, static_cast<uint64_t>(width), what);
        uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            value = value << 8 | raw[i];
        }
        return value;
    }
    uint16_t u16(const char* what) { return static_cast<uint16_t>(number(2, what)); }
    uint32_t u32(const char* what) { return static_cast<uint32_t>(number(4, what)); }
    void seek(uint64_t offset, const char* what) {
        if (offset > file_.size()) {
            Fail(std::string("The ") + what + " lies beyond the end of the file.");
        }
        position_ = offset;
    }
    void skip(uint64_t count, const char* what) {
        if (count > left()) {
            Fail(std::string("The file ends inside its ") + what + ".");
        }
        seek(position_ + count, what);
    }

private:
    const DocumentFile& file_;
    uint64_t position_ = 0;
};

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void ReadHeader(Input& in, PsdDocument& document) {
    char signature[4];
    in.bytes(signature, 4, "header");
    if (std::memcmp(signature, "8BPS", 4) != 0) {
        Fail("This is not a Photoshop document (its signature is not 8BPS).");
    }
    document.version = in.u16("header");
    if (document.version != 1 && document.version != 2) {
        Fail("The document's format version " + std::to_string(document.version) +
             " is unknown (1 is PSD, 2 is PSB).");
    }
    in.skip(6, "header");
    document.channels = in.u16("header");
    document.height = in.u32("header");
    document.width = in.u32("header");
    document.depth = in.u16("header");
    const uint16_t mode = in.u16("header");
    const uint32_t limit = document.version == 1 ? 30000 : 300000;
    if (document.width < 1 || document.height < 1 || document.width > limit ||
        document.height > limit) {
        Fail("The document's size " + std::to_string(document.width) + " x " +
             std::to_string(document.height) + " is beyond the format's limit of " +
             std::to_string(limit) + ".");
    }
    if (document.depth != 1 && document.depth != 8 && document.depth != 16 &&
        document.depth != 32) {
        Fail("A depth of " + std::to_string(document.depth) +
             " bits does not exist (1, 8, 16 or 32).");
    }
    switch (mode) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 7:
        case 8:
        case 9:
            document.mode = static_cast<ColorMode>(mode);
            break;
        default:
            Fail("The colour mode " + std::to_string(mode) + " is unknown.");
    }
    if ((document.mode == ColorMode::Bitmap) != (document.depth == 1)) {
        Fail("A depth of 1 bit goes with Bitmap documents only.");
    }
    if (document.mode == ColorMode::Indexed && document.depth != 8) {
        Fail("An Indexed document must have a depth of 8 bits.");
    }
    if (document.channels < document.colorChannels()) {
        Fail("The document has fewer channels than its colour mode needs.");
    }
}

// Pascal string padded to an even length, as the resource names are stored.
void SkipResourceName(const std::vector<uint8_t>& data, size_t& at) {
    if (at >= data.size()) {
        Fail("An image resource is cut short.");
    }
    size_t length = 1 + data[at];
    if (length % 2 != 0) {
        ++length;
    }
    at += length;
}

// The second name of resource 1057 (the reader's, which real files fill
// with the version that saved them), its ASCII letters alone.
std::string VersionName(const uint8_t* body, uint64_t size) {
    uint64_t at = 5;
    std::string name;
    for (int which = 0; which < 2; ++which) {
        if (size - at < 4 || size < at) {
            return {};
        }
        const uint64_t units = Get32(body + at);
        at += 4;
        if (units > (size - at) / 2) {
            return {};
        }
        name.clear();
        for (uint64_t i = 0; i < units; ++i) {
            const uint32_t code = uint32_t(body[at + 2 * i]) << 8 | body[at + 2 * i + 1];
            if (code >= 32 && code < 127) {
                name += char(code);
            }
        }
        at += units * 2;
    }
    return name;
}

void ReadResources(const std::vector<uint8_t>& data, PsdDocument& document) {
    std::vector<uint8_t> exif3;
    size_t at = 0;
    while (at + 4 <= data.size()) {
        if (std::memcmp(&data[at], "8BIM", 4) != 0 && std::memcmp(&data[at], "MeSa", 4) != 0 &&
            std::memcmp(&data[at], "AgHg", 4) != 0 && std::memcmp(&data[at], "PHUT", 4) != 0 &&
            std::memcmp(&data[at], "DCSR", 4) != 0) {
            Fail("An image resource has no valid signature.");
        }
        at += 4;
        if (at + 2 > data.size()) {
            Fail("An image resource is cut short.");
        }
        const uint16_t id = Get16(&data[at]);
        at += 2;
        SkipResourceName(data, at);
        if (at + 4 > data.size()) {
            Fail("An image resource is cut short.");
        }
        const uint32_t size = Get32(&data[at]);
        at += 4;
        if (size > data.size() - at) {
            Fail("An image resource is longer than the resource section.");
        }
        const uint8_t* body = &data[at];
        switch (id) {
            case 1039:
                document.iccProfile.assign(body, body + size);
                break;
            case 1060:
                document.xmp.assign(body, body + size);
                break;
            case 1058:
                document.exif.assign(body, body + size);
                break;
            case 1059:
                exif3.assign(body, body + size);
                break;
            case 1028:
                document.iptc.assign(body, body + size);
                break;
            case 1037:
                if (size >= 4) {
                    document.globalLightAngle = int32_t(Get32(body));
                }
                break;
            case 1049:
                if (size >= 4) {
                    document.globalLightAltitude = int32_t(Get32(body));
                }
                break;
            case 1047:
                if (size >= 2) {
                    document.transparentIndex = Get16(body);
                }
                break;
            case 1046:
                if (size >= 2) {
                    document.colorTableEntries = Get16(body);
                }
                break;
            case 1053:
                // One 4-byte identifier per extra channel; the composite's
                // transparency has 0, saved selections and spot colours others.
                if (size >= 4) {
                    document.firstExtraIsTransparency = Get32(body) == 0;
                }
                break;
            case 1077:
                // Display info: version 1, then 13 bytes per extra channel
                // (fewer than the channels, however many those are).
                if (size >= 4 && Get32(body) == 1) {
                    const uint64_t entries =
                        std::min<uint64_t>((size - 4) / 13, uint64_t(document.channels));
                    for (uint64_t entry = 4; entry < 4 + 13 * entries; entry += 13) {
                        const uint8_t* e = body + entry;
                        ChannelDisplay display;
                        display.colorSpace = Get16(e);
                        for (int c = 0; c < 4; ++c) {
                            display.color[c] = Get16(e + 2 + 2 * c);
                        }
                        display.opacity = std::min<uint16_t>(Get16(e + 10), 100);
                        display.kind = e[12];
                        document.channelDisplay.push_back(display);
                    }
                }
                break;
            case 1005:
                // Resolution info: horizontal resolution, its display unit and
                // the width's, then the same three for the vertical.
                if (size >= 16) {
                    document.horizontalResolution = Get32(body);
                    document.verticalResolution = Get32(body + 8);
                }
                break;
            case 1057:
                // Version info: a version number, whether a real composite is
                // stored, the writer's name and the name of the version that
                // wrote it, each a count of UTF-16 units and the units.
                if (size >= 5) {
                    document.hasRealComposite = body[4] != 0;
                }
                document.savedBy = VersionName(body, size);
                break;
            default:
                break;
        }
        at += size + (size % 2);
    }
    if (document.exif.empty()) {
        document.exif = std::move(exif3);
    }
}

bool IsLongKeyInPsb(const char* key) {
    static const char* const keys[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                       "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    for (const char* candidate : keys) {
        if (std::memcmp(key, candidate, 4) == 0) {
            return true;
        }
    }
    return false;
}

// The layer and mask section: only its length and the layer count matter here.
void ReadLayerSection(Input& in, PsdDocument& document) {
    const int width = document.version == 2 ? 8 : 4;
    const uint64_t length = in.number(width, "layer section");
    if (length > in.left()) {
        Fail("The layer section is longer than the file.");
    }
    const uint64_t end = in.position() + length;
    document.layerSectionOffset = in.position();
    document.layerSectionLength = length;
    if (length == 0) {
        return;
    }
    // From here on nothing is required: a layer section that does not parse
    // costs only the layer count, since the composite does not depend on it.
    try {
        const uint64_t infoLength = in.number(width, "layer section");
        const uint64_t infoStart = in.position();
        if (infoLength > end - infoStart) {
            in.seek(end, "composite");
            return;
        }
        if (infoLength >= 2) {
            document.layerCount = static_cast<int16_t>(in.u16("layer section"));
            document.hasLayerCount = true;
        }
        in.seek(infoStart + infoLength, "layer section");
        if (end - in.position() >= 4) {
            const uint32_t maskLength = in.u32("layer section");
            if (maskLength <= end - in.position()) {
                in.skip(maskLength, "layer section");
            } else {
                in.seek(end, "composite");
            }
        }
        // 16- and 32-bit documents keep their layers in an Lr16 or Lr32 block.
        while (!document.hasLayerCount && end - in.position() >= 12) {
            char signature[4];
            char key[4];
            in.bytes(signature, 4, "layer section");
            if (std::memcmp(signature, "8BIM", 4) != 0 && std::memcmp(signature, "8B64", 4) != 0) {
                break;
            }
            in.bytes(key, 4, "layer section");
            const int lengthWidth = document.version == 2 && IsLongKeyInPsb(key) ? 8 : 4;
            if (end - in.position() < static_cast<uint64_t>(lengthWidth)) {
                break;
            }
            const uint64_t blockLength = in.number(lengthWidth, "layer section");
            if (blockLength > end - in.position()) {
                break;
            }
            const uint64_t blockStart = in.position();
            if ((std::memcmp(key, "Lr16", 4) == 0 || std::memcmp(key, "Lr32", 4) == 0) &&
                blockLength >= 2) {
                document.layerCount = static_cast<int16_t>(in.u16("layer section"));
                document.hasLayerCount = true;
            }
            in.seek(blockStart + blockLength, "layer section");
        }
    } catch (const FormatError&) {
    }
    in.seek(end, "composite");
}

// The largest expansion deflate allows; a longer result cannot come from so
// few bytes, whatever the header says.
constexpr uint64_t kDeflateRatio = 1032;

// Every channel count the header's 16 bits allow is taken (Photoshop writes
// 57: colour, transparency and 53 saved selections); what must hold is that
// the composite's data has room for that many channels.
void CheckComposite(PsdDocument& document) {
    const uint64_t rowBytes = document.rowBytes();
    const uint64_t plane = rowBytes * document.height;
    const uint64_t all = plane * static_cast<uint64_t>(document.channels);
    const std::string channels = std::to_string(document.channels) + " channels of " +
                                 std::to_string(document.width) + " x " +
                                 std::to_string(document.height);
    const std::string there = std::to_string(document.compositeLength) + " are there).";
    switch (document.compression) {
        case Compression::Raw:
            if (document.compositeLength < all) {
                Fail("The composite image is cut short: the file ends inside its pixels (" +
                     channels + " need " + std::to_string(all) + " bytes, " + there);
            }
            break;
        case Compression::RLE: {
            const uint64_t table = static_cast<uint64_t>(document.channels) * document.height *
                                   (document.version == 2 ? 4 : 2);
            if (document.compositeLength < table) {
                Fail("The composite image is cut short: the file ends inside its row lengths (" +
                     channels + " need " + std::to_string(table) + " bytes for them, " + there);
            }
            break;
        }
        case Compression::Zip:
        case Compression::ZipPredicted:
            if (document.compositeLength == 0 || all / kDeflateRatio > document.compositeLength) {
                Fail("The composite image is cut short: too little compressed data for its " +
                     channels + ".");
            }
            break;
    }
}

}  // namespace

int PsdDocument::colorChannels() const {
    switch (mode) {
        case ColorMode::RGB:
        case ColorMode::Lab:
            return 3;
        case ColorMode::CMYK:
            return 4;
        default:
            return 1;
    }
}

int PsdDocument::alphaChannel() const {
    if (channels <= colorChannels() || mode == ColorMode::Bitmap || mode == ColorMode::Indexed) {
        return -1;
    }
    // A negative layer count says the first extra channel is the transparency;
    // real files also say so by that channel's identifier alone, with a
    // positive count (a 16-bit document counting its layers in Lr16, say).
    return (hasLayerCount && layerCount < 0) || firstExtraIsTransparency ? colorChannels() : -1;
}

uint64_t PsdDocument::rowBytes() const {
    return depth == 1 ? (uint64_t(width) + 7) / 8 : uint64_t(width) * uint64_t(depth / 8);
}

const char* ModeName(ColorMode mode) {
    switch (mode) {
        case ColorMode::Bitmap:
            return "Bitmap";
        case ColorMode::Grayscale:
            return "Grayscale";
        case ColorMode::Indexed:
            return "Indexed";
        case ColorMode::RGB:
            return "RGB";
        case ColorMode::CMYK:
            return "CMYK";
        case ColorMode::Multichannel:
            return "Multichannel";
        case ColorMode::Duotone:
            return "Duotone";
        case ColorMode::Lab:
            return "Lab";
    }
    return "Unknown";
}

PsdDocument ReadPsdDocument(const std::string& path) {
    PsdDocument document;
    document.path = path;
    document.file = std::make_shared<const DocumentFile>(path);
    Input in(*document.file);
    document.fileSize = in.size();
    ReadHeader(in, document);
    const uint32_t colorDataLength = in.u32("colour mode data");
    document.colorModeData = in.block(colorDataLength, "colour mode data");
    if (document.mode == ColorMode::Indexed && document.colorModeData.size() < 768) {
        Fail("The Indexed document has no complete colour table.");
    }
    const uint32_t resourceLength = in.u32("image resources");
    ReadResources(in.block(resourceLength, "image resources"), document);
    ReadLayerSection(in, document);
    const uint16_t compression = in.u16("composite");
    if (compression > 3) {
        Fail("The composite's compression " + std::to_string(compression) + " is unknown.");
    }
    document.compression = static_cast<Compression>(compression);
    document.compositeOffset = in.position();
    document.compositeLength = in.left();
    CheckComposite(document);
    return document;
}

// ---------------------------------------------------------------------------

namespace {

// A reader of the deflate stream costs its state, its window and a piece of
// input, some 70 KB: planes no larger than this are cheaper kept whole.
constexpr uint64_t kWholePlane = 64 * 1024;

}  // namespace

CompositeRows::CompositeRows(const PsdDocument& document, std::vector<int> channels)
    : document_(document), file_(document.file), wanted_(channels) {
    for (const int channel : channels) {
        if (channel < 0 || channel >= document_.channels) {
            Fail("The document has no channel " + std::to_string(channel) + ".");
        }
    }
    std::sort(wanted_.begin(), wanted_.end());
    wanted_.erase(std::unique(wanted_.begin(), wanted_.end()), wanted_.end());
    for (const int channel : channels) {
        slotOf_.push_back(
            size_t(std::lower_bound(wanted_.begin(), wanted_.end(), channel) - wanted_.begin()));
    }
    const uint64_t rowBytes = document_.rowBytes();
    rows_.assign(wanted_.size(), std::vector<uint8_t>(rowBytes + kRowSlack));
    if (!file_) {
        // A document not read by ReadPsdDocument: its path, opened as safely.
        file_ = std::make_shared<const DocumentFile>(document_.path);
    }
    switch (document_.compression) {
        case Compression::Raw:
            break;
        case Compression::RLE:
            readRowTable();
            break;
        case Compression::Zip:
        case Compression::ZipPredicted:
            if (document_.compression == Compression::ZipPredicted && document_.depth == 32) {
                regrouped_.resize(rowBytes);
            }
            startInflating();
            break;
    }
}

CompositeRows::~CompositeRows() = default;

// The table of row lengths comes first, every channel's rows in turn; it is
// read a piece at a time, and only the wanted channels' rows are kept.
void CompositeRows::readRowTable() {
    const uint64_t width = document_.version == 2 ? 4 : 2;
    const uint64_t height = document_.height;
    const uint64_t count = uint64_t(document_.channels) * height;
    rowStart_.resize(wanted_.size() * height);
    rowLength_.resize(wanted_.size() * height);
    uint64_t at = document_.compositeOffset + count * width;
    const uint64_t end = document_.compositeOffset + document_.compositeLength;
    uint32_t longest = 0;
    size_t slot = 0;
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(count, 16 * 1024) * width));
    for (uint64_t i = 0; i < count;) {
        const uint64_t n = std::min<uint64_t>(count - i, piece.size() / width);
        readAt(document_.compositeOffset + i * width, piece.data(), size_t(n * width));
        for (uint64_t j = 0; j < n; ++j, ++i) {
            const uint32_t length = width == 2 ? Get16(&piece[j * 2]) : Get32(&piece[j * 4]);
            if (length > end - at) {
                Fail("The composite's row lengths add up to more than the file holds.");
            }
            const uint64_t channel = i / height;
            while (slot < wanted_.size() && uint64_t(wanted_[slot]) < channel) {
                ++slot;
            }
            if (slot < wanted_.size() && uint64_t(wanted_[slot]) == channel) {
                rowStart_[slot * height + i % height] = at;
                rowLength_[slot * height + i % height] = length;
                longest = std::max(longest, length);
            }
            at += length;
        }
    }
    packed_.resize(size_t(longest) + kRowSlack);
}

// All planes lie one after the other in a single deflate stream, which has
// no way in but from its start. One reader goes through it once, throwing
// away the planes nobody wants; where a wanted plane starts it leaves a
// copy of itself behind, which then inflates that plane a row at a time.
// The planes before the last wanted one are thus inflated twice at most,
// the unwanted planes after it never (a stream damaged or cut short there
// does not matter), and memory stays a few rows per wanted channel.
void CompositeRows::startInflating() {
    const uint64_t plane = document_.rowBytes() * document_.height;
    auto lead =
        std::make_unique<Inflater>(*file_, document_.compositeOffset, document_.compositeLength);
    uint64_t at = 0;  // the plane the lead reader is at the start of
    if (plane <= kWholePlane) {
        planes_.resize(wanted_.size());
        for (size_t slot = 0; slot < wanted_.size(); ++slot) {
            lead->skip((uint64_t(wanted_[slot]) - at) * plane);
            planes_[slot].resize(size_t(plane));
            lead->read(planes_[slot].data(), size_t(plane));
            at = uint64_t(wanted_[slot]) + 1;
        }
        return;
    }
    inflaters_.resize(wanted_.size());
    for (size_t slot = 0; slot < wanted_.size(); ++slot) {
        lead->skip((uint64_t(wanted_[slot]) - at) * plane);
        at = uint64_t(wanted_[slot]);
        inflaters_[slot] = slot + 1 < wanted_.size() ? lead->fork() : std::move(lead);
    }
}

void CompositeRows::readAt(uint64_t offset, uint8_t* into, size_t size) {
    if (!file_->read(offset, into, size)) {
        // Beyond the end the document stated, or the file has been cut since.
        Fail("The composite image is cut short: the file ends inside its pixels.");
    }
}

void CompositeRows::next() {
    if (y_ >= document_.height) {
        Fail("There are no more rows.");
    }
    CountWork();
    const uint64_t rowBytes = document_.rowBytes();
    const uint64_t height = document_.height;
    for (size_t slot = 0; slot < wanted_.size(); ++slot) {
        uint8_t* row = rows_[slot].data();
        switch (document_.compression) {
            case Compression::Raw:
                readAt(
                    document_.compositeOffset + (uint64_t(wanted_[slot]) * height + y_) * rowBytes,
                    row, rowBytes);
                break;
            case Compression::RLE: {
                const uint64_t index = slot * height + y_;
                readAt(rowStart_[index], packed_.data(), rowLength_[index]);
                UnpackRow(packed_.data(), rowLength_[index], row, rowBytes);
                break;
            }
            case Compression::Zip:
            case Compression::ZipPredicted:
                if (!planes_.empty()) {
                    std::memcpy(row, planes_[slot].data() + y_ * rowBytes, rowBytes);
                } else {
                    inflaters_[slot]->read(row, rowBytes);
                }
                if (document_.compression == Compression::ZipPredicted && document_.depth > 1) {
                    UndoPrediction(row, rowBytes, document_.depth, regrouped_.data());
                }
                break;
        }
    }
    ++y_;
}

}  // namespace engine
