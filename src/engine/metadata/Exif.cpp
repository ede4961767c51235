// EXIF as Photoshop keeps it: a TIFF structure (header, IFD0, the Exif, GPS
// and interoperability IFDs, IFD1 with a thumbnail). Walked entry by entry
// with every offset checked against the block's own end, patched in place
// where the JPEG differs from the document, and cut after the last byte IFD0
// reaches when a thumbnail would push the segment past its limit.
#include "Metadata.h"

#include <jpeglib.h>
#include <algorithm>

namespace engine {

namespace {

constexpr char kExifId[] = "Exif\0";  // with the string's own NUL: "Exif\0\0"
constexpr size_t kExifIdBytes = sizeof kExifId;

enum Tag : uint16_t {
    kImageWidth = 0x0100,
    kImageLength = 0x0101,
    kOrientation = 0x0112,
    kXResolution = 0x011A,
    kYResolution = 0x011B,
    kResolutionUnit = 0x0128,
    kThumbnailOffset = 0x0201,
    kThumbnailLength = 0x0202,
    kExifIfd = 0x8769,
    kGpsIfd = 0x8825,
    kColorSpace = 0xA001,
    kPixelXDimension = 0xA002,
    kPixelYDimension = 0xA003,
    kInteropIfd = 0xA005,
};

enum Type : uint16_t { kShort = 3, kLong = 4, kRational = 5 };

uint64_t TypeBytes(uint16_t type) {
    switch (type) {
        case 1:  // BYTE
        case 2:  // ASCII
        case 6:  // SBYTE
        case 7:  // UNDEFINED
            return 1;
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
            return 8;
        default:
            return 0;  // unknown to us: a reader skips it, so do we
    }
}

class Tiff {
public:
    explicit Tiff(std::vector<uint8_t>& bytes) : b_(bytes) {}

    bool header() {
        if (b_.size() < 8) {
            return false;
        }
        if (b_[0] == 'I' && b_[1] == 'I') {
            little_ = true;
        } else if (!(b_[0] == 'M' && b_[1] == 'M')) {
            return false;
        }
        return u16(2) == 42;
    }
    size_t size() const { return b_.size(); }
    uint16_t u16(size_t at) const {
        return little_ ? uint16_t(b_[at] | b_[at + 1] << 8) : uint16_t(b_[at] << 8 | b_[at + 1]);
    }
    uint32_t u32(size_t at) const {
        return little_ ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16
                       : uint32_t(u16(at)) << 16 | uint32_t(u16(at + 2));
    }
    void put16(size_t at, uint16_t v) {
        b_[at + (little_ ? 0 : 1)] = static_cast<uint8_t>(v);
        b_[at + (little_ ? 1 : 0)] = static_cast<uint8_t>(v >> 8);
    }
    void put32(size_t at, uint32_t v) {
        put16(at + (little_ ? 0 : 2), static_cast<uint16_t>(v));
        put16(at + (little_ ? 2 : 0), static_cast<uint16_t>(v >> 16));
    }

private:
    std::vector<uint8_t>& b_;
    bool little_ = false;
};

// One IFD entry: where it lies and what it says.
struct Entry {
    size_t at = 0;  // the entry's 12 bytes
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;  // the value field: the value itself, or its offset
};

// An IFD checked whole: its entries, the offset of the next IFD, and the
// furthest byte it and its values reach.
struct Ifd {
    std::vector<Entry> entries;
    size_t nextAt = 0;  // where the next IFD's offset is stored
    uint64_t reach = 0;
};

bool ReadIfd(const Tiff& tiff, uint64_t offset, Ifd& ifd) {
    if (offset < 8 || offset + 2 > tiff.size()) {
        return false;
    }
    const uint64_t count = tiff.u16(size_t(offset));
    const uint64_t end = offset + 2 + count * 12 + 4;
    if (end > tiff.size()) {
        return false;
    }
    ifd.reach = end;
    ifd.nextAt = size_t(end - 4);
    for (uint64_t i = 0; i < count; ++i) {
        Entry e;
        e.at = size_t(offset + 2 + i * 12);
        e.tag = tiff.u16(e.at);
        e.type = tiff.u16(e.at + 2);
        e.count = tiff.u32(e.at + 4);
        e.value = tiff.u32(e.at + 8);
        const uint64_t bytes = TypeBytes(e.type) * e.count;
        if (bytes > 4) {
            if (uint64_t(e.value) + bytes > tiff.size()) {
                return false;
            }
            ifd.reach = std::max(ifd.reach, uint64_t(e.value) + bytes);
        }
        ifd.entries.push_back(e);
    }
    return true;
}

const Entry* Find(const Ifd& ifd, uint16_t tag) {
    for (const Entry& e : ifd.entries) {
        if (e.tag == tag) {
            return &e;
        }
    }
    return nullptr;
}

// A count of one SHORT or LONG set to value, a SHORT widened when it must be.
void PutNumber(Tiff& tiff, const Entry* e, uint32_t value) {
    if (e == nullptr || e->count != 1 || (e->type != kShort && e->type != kLong)) {
        return;
    }
    if (e->type == kShort && value <= 0xffff) {
        tiff.put16(e->at + 8, static_cast<uint16_t>(value));
        tiff.put16(e->at + 10, 0);
    } else {
        tiff.put16(e->at + 2, kLong);
        tiff.put32(e->at + 8, value);
    }
}

void PutRational(Tiff& tiff, const Entry* e, uint32_t numerator) {
    if (e != nullptr && e->type == kRational && e->count == 1) {
        tiff.put32(e->value, numerator);
        tiff.put32(e->value + 4, 1);
    }
}

}  // namespace

bool UpdateExif(std::vector<uint8_t>& bytes, const JpegFacts& facts) {
    Tiff tiff(bytes);
    if (!tiff.header()) {
        return false;
    }
    Ifd ifd0;
    if (!ReadIfd(tiff, tiff.u32(4), ifd0)) {
        return false;
    }
    // Every IFD IFD0 leads to, each once; what they reach is what stays
    // when the thumbnail goes.
    uint64_t reach = std::max<uint64_t>(ifd0.reach, 8);
    Ifd exif;
    std::vector<uint64_t> seen{tiff.u32(4)};
    const auto follow = [&](const Ifd& from, uint16_t tag, Ifd& into) {
        const Entry* e = Find(from, tag);
        if (e == nullptr) {
            return true;
        }
        if (std::find(seen.begin(), seen.end(), e->value) != seen.end()) {
            return false;  // IFDs in a loop
        }
        seen.push_back(e->value);
        if (!ReadIfd(tiff, e->value, into)) {
            return false;
        }
        reach = std::max(reach, into.reach);
        return true;
    };
    Ifd gps;
    Ifd interop;
    if (!follow(ifd0, kExifIfd, exif) || !follow(ifd0, kGpsIfd, gps) ||
        !follow(exif, kInteropIfd, interop)) {
        return false;
    }
    const uint32_t next = tiff.u32(ifd0.nextAt);
    Ifd ifd1;
    if (next != 0) {
        if (std::find(seen.begin(), seen.end(), next) != seen.end() || !ReadIfd(tiff, next, ifd1)) {
            return false;
        }
        const Entry* offset = Find(ifd1, kThumbnailOffset);
        const Entry* length = Find(ifd1, kThumbnailLength);
        // Photopea writes an empty thumbnail whose offset lies past the end:
        // nothing is read there, so it is no fault.
        if (offset != nullptr && length != nullptr && length->value > 0 &&
            uint64_t(offset->value) + length->value > tiff.size()) {
            return false;
        }
    }

    PutNumber(tiff, Find(ifd0, kOrientation), 1);
    PutNumber(tiff, Find(ifd0, kImageWidth), facts.width);
    PutNumber(tiff, Find(ifd0, kImageLength), facts.height);
    PutNumber(tiff, Find(exif, kPixelXDimension), facts.width);
    PutNumber(tiff, Find(exif, kPixelYDimension), facts.height);
    if (facts.dpiX != 0) {
        PutRational(tiff, Find(ifd0, kXResolution), facts.dpiX);
        PutRational(tiff, Find(ifd0, kYResolution), facts.dpiY);
        PutNumber(tiff, Find(ifd0, kResolutionUnit), 2);
    }
    if (!facts.convertedTo.empty() && !facts.gray) {
        PutNumber(tiff, Find(exif, kColorSpace), 1);
    }

    if (kExifIdBytes + bytes.size() > kMaxSegmentPayload && next != 0 && reach < bytes.size()) {
        // The thumbnail (and IFD1) lie past all that IFD0 reaches: cut there.
        tiff.put32(ifd0.nextAt, 0);
        bytes.resize(size_t(reach));
    }
    return kExifIdBytes + bytes.size() <= kMaxSegmentPayload;
}

std::vector<Segment> ExifSegments(const uint8_t* data, size_t size, const JpegFacts& facts) {
    std::vector<uint8_t> tiff(data, data + size);
    if (!UpdateExif(tiff, facts)) {
        return {};
    }
    Segment segment{JPEG_APP0 + 1, {}};
    segment.bytes.assign(kExifId, kExifId + kExifIdBytes);
    segment.bytes.insert(segment.bytes.end(), tiff.begin(), tiff.end());
    return {segment};
}

}  // namespace engine
