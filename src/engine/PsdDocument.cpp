#include "PsdDocument.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace engine {

namespace {

[[noreturn]] void Fail(const std::string& message) {
    throw FormatError{message};
}

// Big-endian reads from a file, every one checked against the file's end.
class Input {
public:
    explicit Input(const std::string& path) : file_(std::fopen(path.c_str(), "rbe")) {
        if (file_ == nullptr) {
            Fail("The file cannot be opened: " + std::string(std::strerror(errno)));
        }
        if (std::fseek(file_, 0, SEEK_END) != 0) {
            Fail("The file cannot be read.");
        }
        const long end = std::ftell(file_);
        if (end < 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
            Fail("The file cannot be read.");
        }
        size_ = static_cast<uint64_t>(end);
    }
    ~Input() { std::fclose(file_); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    uint64_t size() const { return size_; }
    uint64_t position() const { return position_; }
    uint64_t left() const { return size_ - position_; }

    void bytes(void* into, uint64_t count, const char* what) {
        if (count > left()) {
            Fail(std::string("The file ends inside its ") + what + ".");
        }
        if (count > 0 && std::fread(into, 1, count, file_) != count) {
            Fail(std::string("The file cannot be read at its ") + what + ".");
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
        if (offset > size_) {
            Fail(std::string("The ") + what + " lies beyond the end of the file.");
        }
        if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
            Fail("The file cannot be read.");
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
    FILE* file_;
    uint64_t size_ = 0;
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
    if (document.channels < 1 || document.channels > 56) {
        Fail("The document has " + std::to_string(document.channels) +
             " channels; a document has 1 to 56.");
    }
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

void ReadResources(const std::vector<uint8_t>& data, PsdDocument& document) {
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
                // Display info: version 1, then 13 bytes per extra channel.
                if (size >= 4 && Get32(body) == 1) {
                    for (uint64_t entry = 4; entry + 13 <= size && entry < 4 + 13 * 56;
                         entry += 13) {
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
                // Version info: a version number, then whether a real composite is stored.
                if (size >= 5) {
                    document.hasRealComposite = body[4] != 0;
                }
                break;
            default:
                break;
        }
        at += size + (size % 2);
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

void CheckComposite(PsdDocument& document) {
    const uint64_t rowBytes = document.rowBytes();
    const uint64_t plane = rowBytes * document.height;
    const uint64_t all = plane * static_cast<uint64_t>(document.channels);
    switch (document.compression) {
        case Compression::Raw:
            if (document.compositeLength < all) {
                Fail("The composite image is cut short: the file ends inside its pixels.");
            }
            break;
        case Compression::RLE: {
            const uint64_t table = static_cast<uint64_t>(document.channels) * document.height *
                                   (document.version == 2 ? 4 : 2);
            if (document.compositeLength < table) {
                Fail("The composite image is cut short: the file ends inside its row lengths.");
            }
            break;
        }
        case Compression::Zip:
        case Compression::ZipPredicted:
            if (document.compositeLength == 0 || all / kDeflateRatio > document.compositeLength) {
                Fail("The composite image is cut short: too little compressed data for its size.");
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

PsdDocument ReadPsdDocument(const std::string& path) {
    PsdDocument document;
    document.path = path;
    Input in(path);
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

// Both buffers of an RLE row have this much room past their end, so that
// short runs are copied in one fixed-size move instead of a call per run
// (real rows are mostly runs of a few bytes).
constexpr size_t kSlack = 32;

// PackBits: a header byte n, then n + 1 literal bytes (n >= 0) or one byte
// repeated 1 - n times (n < 0; -128 is nothing).
void UnpackRow(const uint8_t* packed, size_t size, uint8_t* row, size_t rowBytes) {
    size_t in = 0;
    size_t out = 0;
    while (out < rowBytes && in < size) {
        const int n = static_cast<int8_t>(packed[in++]);
        if (n >= 0) {
            const size_t count = static_cast<size_t>(n) + 1;
            if (count > size - in || count > rowBytes - out) {
                Fail("A compressed row of the composite overruns its data.");
            }
            if (count <= kSlack) {
                std::memcpy(row + out, packed + in, kSlack);
            } else {
                std::memcpy(row + out, packed + in, count);
            }
            in += count;
            out += count;
        } else if (n != -128) {
            const size_t count = static_cast<size_t>(1 - n);
            if (in >= size || count > rowBytes - out) {
                Fail("A compressed row of the composite overruns its data.");
            }
            std::memset(row + out, packed[in++], count <= kSlack ? kSlack : count);
            out += count;
        }
    }
    if (out < rowBytes) {
        Fail("A compressed row of the composite is too short.");
    }
}

// ZIP with prediction. 8 and 16 bits: each sample of a row is stored as the
// difference to the one before it. 32 bits: the bytes of a row are first
// regrouped (all first bytes of the row's samples, then all second bytes...)
// and then stored as byte differences. As Adobe's public description of the
// file format gives it (compression 3), and the public ZIP-with-prediction
// readers of the Paint.NET PSD plug-in and psd-tools.
void Unpredict(std::vector<uint8_t>& data, uint64_t rowBytes, uint64_t rows, int depth) {
    std::vector<uint8_t> regrouped(depth == 32 ? rowBytes : 0);
    for (uint64_t r = 0; r < rows; ++r) {
        uint8_t* row = data.data() + r * rowBytes;
        if (depth == 16) {
            uint16_t previous = 0;
            for (uint64_t i = 0; i + 1 < rowBytes; i += 2) {
                const uint16_t value = static_cast<uint16_t>(previous + (row[i] << 8 | row[i + 1]));
                row[i] = static_cast<uint8_t>(value >> 8);
                row[i + 1] = static_cast<uint8_t>(value & 0xff);
                previous = value;
            }
            continue;
        }
        for (uint64_t i = 1; i < rowBytes; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
        }
        if (depth == 32) {
            const uint64_t samples = rowBytes / 4;
            for (uint64_t s = 0; s < samples; ++s) {
                for (uint64_t b = 0; b < 4; ++b) {
                    regrouped[s * 4 + b] = row[b * samples + s];
                }
            }
            std::memcpy(row, regrouped.data(), rowBytes);
        }
    }
}

}  // namespace

CompositeRows::CompositeRows(const PsdDocument& document, std::vector<int> channels)
    : document_(document), channels_(std::move(channels)) {
    for (const int channel : channels_) {
        if (channel < 0 || channel >= document_.channels) {
            Fail("The document has no channel " + std::to_string(channel) + ".");
        }
    }
    const uint64_t rowBytes = document_.rowBytes();
    rows_.assign(channels_.size(), std::vector<uint8_t>(rowBytes + kSlack));
    file_ = ::open(document_.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file_ < 0) {
        Fail("The file cannot be opened: " + std::string(std::strerror(errno)));
    }
    const uint64_t height = document_.height;
    switch (document_.compression) {
        case Compression::Raw:
            break;
        case Compression::RLE: {
            const int width = document_.version == 2 ? 4 : 2;
            const uint64_t count = uint64_t(document_.channels) * height;
            std::vector<uint8_t> table(count * uint64_t(width));
            readAt(document_.compositeOffset, table.data(), table.size());
            rowStart_.resize(count);
            rowLength_.resize(count);
            uint64_t at = document_.compositeOffset + table.size();
            const uint64_t end = document_.compositeOffset + document_.compositeLength;
            uint32_t longest = 0;
            for (uint64_t i = 0; i < count; ++i) {
                const uint32_t length = width == 2 ? Get16(&table[i * 2]) : Get32(&table[i * 4]);
                if (length > end - at) {
                    Fail("The composite's row lengths add up to more than the file holds.");
                }
                rowStart_[i] = at;
                rowLength_[i] = length;
                at += length;
                longest = std::max(longest, length);
            }
            packed_.resize(size_t(longest) + kSlack);
            break;
        }
        case Compression::Zip:
        case Compression::ZipPredicted: {
            const uint64_t size = rowBytes * height * uint64_t(document_.channels);
            if (size > std::numeric_limits<size_t>::max() / 2) {
                Fail("The composite is too large to decompress here.");
            }
            try {
                planes_.resize(size);
            } catch (const std::bad_alloc&) {
                Fail("There is not enough memory to decompress the composite.");
            }
            // Inflated from the file a piece at a time: only the result is held whole.
            struct Inflater {
                z_stream stream{};
                bool ready = false;
                ~Inflater() {
                    if (ready) {
                        inflateEnd(&stream);
                    }
                }
            } inflater;
            z_stream& stream = inflater.stream;
            if (inflateInit(&stream) != Z_OK) {
                Fail("The composite cannot be decompressed.");
            }
            inflater.ready = true;
            std::vector<uint8_t> piece(std::min<uint64_t>(document_.compositeLength, 1u << 20));
            uint64_t consumed = 0;
            uint64_t produced = 0;
            int status = Z_OK;
            while (status == Z_OK && produced < size) {
                if (stream.avail_in == 0) {
                    const uint64_t left = document_.compositeLength - consumed;
                    if (left == 0) {
                        break;
                    }
                    const size_t count = size_t(std::min<uint64_t>(left, piece.size()));
                    readAt(document_.compositeOffset + consumed, piece.data(), count);
                    consumed += count;
                    stream.next_in = piece.data();
                    stream.avail_in = static_cast<uInt>(count);
                }
                const uint64_t outChunk = std::min<uint64_t>(size - produced, 1u << 30);
                stream.next_out = planes_.data() + produced;
                stream.avail_out = static_cast<uInt>(outChunk);
                status = inflate(&stream, Z_NO_FLUSH);
                produced += outChunk - stream.avail_out;
                if (status == Z_BUF_ERROR && stream.avail_in == 0) {
                    status = Z_OK;  // more input wanted
                }
            }
            if (produced < size) {
                Fail("The composite's compressed data is damaged or cut short.");
            }
            if (document_.compression == Compression::ZipPredicted && document_.depth > 1) {
                Unpredict(planes_, rowBytes, height * uint64_t(document_.channels),
                          document_.depth);
            }
            ::close(file_);
            file_ = -1;
            break;
        }
    }
}

CompositeRows::~CompositeRows() {
    if (file_ >= 0) {
        ::close(file_);
    }
}

void CompositeRows::readAt(uint64_t offset, uint8_t* into, size_t size) {
    if (offset > document_.fileSize || size > document_.fileSize - offset) {
        Fail("The composite image is cut short: the file ends inside its pixels.");
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(file_, into + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Fail("The composite image cannot be read: " + std::string(std::strerror(errno)));
        }
        if (got == 0) {
            // The file has been cut since it was opened.
            Fail("The composite image is cut short: the file ends inside its pixels.");
        }
        done += size_t(got);
    }
}

void CompositeRows::next() {
    if (y_ >= document_.height) {
        Fail("There are no more rows.");
    }
    const uint64_t rowBytes = document_.rowBytes();
    const uint64_t height = document_.height;
    for (size_t i = 0; i < channels_.size(); ++i) {
        const uint64_t index = uint64_t(channels_[i]) * height + y_;
        uint8_t* row = rows_[i].data();
        switch (document_.compression) {
            case Compression::Raw:
                readAt(document_.compositeOffset + index * rowBytes, row, rowBytes);
                break;
            case Compression::RLE:
                readAt(rowStart_[index], packed_.data(), rowLength_[index]);
                UnpackRow(packed_.data(), rowLength_[index], row, rowBytes);
                break;
            case Compression::Zip:
            case Compression::ZipPredicted:
                std::memcpy(row, planes_.data() + index * rowBytes, rowBytes);
                break;
        }
    }
    ++y_;
}

}  // namespace engine
