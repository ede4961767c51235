// EXIF as Photoshop keeps it: a TIFF structure (header, IFD0, the Exif, GPS
// and interoperability IFDs, IFD1 with a thumbnail). Walked entry by entry
// with every offset checked against the block's own end, patched in place
// where the JPEG differs from the document, and cut after the last byte IFD0
// reaches when a thumbnail would push the segment past its limit. A structure
// still too large is laid out again without its largest values, maker notes
// and user comments first: a camera's private notes say least about the
// picture, and one segment cannot hold more.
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
    kMakerNote = 0x927C,
    kUserComment = 0x9286,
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

bool IsIfdPointer(uint16_t tag) {
    return tag == kExifIfd || tag == kGpsIfd || tag == kInteropIfd;
}

// An IFD laid out anew: the entries kept, in their order.
struct Kept {
    const Ifd* ifd = nullptr;
    std::vector<const Entry*> entries;
};

uint64_t ValueBytes(const Tiff& tiff, const Entry& e) {
    return TypeBytes(tiff.u16(e.at + 2)) * tiff.u32(e.at + 4);
}

// The bytes an IFD and its values take once laid out.
uint64_t IfdSize(const Tiff& tiff, const Kept& kept) {
    if (kept.ifd == nullptr) {
        return 0;
    }
    uint64_t size = 2 + 12 * uint64_t(kept.entries.size()) + 4;
    for (const Entry* e : kept.entries) {
        const uint64_t bytes = IsIfdPointer(e->tag) ? 0 : ValueBytes(tiff, *e);
        size += bytes > 4 ? bytes + bytes % 2 : 0;
    }
    return size;
}

uint64_t LaidOutSize(const Tiff& tiff, const std::vector<Kept>& ifds) {
    uint64_t size = 8;
    for (const Kept& kept : ifds) {
        size += IfdSize(tiff, kept);
    }
    return size;
}

// The structure written again from IFD0, Exif, Interop and GPS (in that
// order, each IFD followed by its values), without IFD1.
std::vector<uint8_t> LaidOut(std::vector<uint8_t>& old, const std::vector<Kept>& ifds) {
    std::vector<uint8_t> out(old.begin(), old.begin() + 8);
    Tiff tiff(out);
    tiff.header();
    Tiff from(old);
    from.header();
    // Where each IFD will start, known before any is written: the pointers
    // to them come first.
    std::vector<uint64_t> starts(ifds.size(), 0);
    uint64_t at = 8;
    for (size_t i = 0; i < ifds.size(); ++i) {
        starts[i] = at;
        at += IfdSize(from, ifds[i]);
    }
    const auto start = [&](uint16_t tag) -> uint32_t {
        const size_t index = tag == kExifIfd ? 1 : tag == kInteropIfd ? 2 : 3;
        return uint32_t(starts[index]);
    };
    tiff.put32(4, 8);
    for (size_t i = 0; i < ifds.size(); ++i) {
        const Kept& kept = ifds[i];
        if (kept.ifd == nullptr) {
            continue;
        }
        const size_t ifdAt = out.size();
        out.resize(ifdAt + 2 + 12 * kept.entries.size() + 4, 0);
        tiff.put16(ifdAt, uint16_t(kept.entries.size()));
        for (size_t n = 0; n < kept.entries.size(); ++n) {
            const Entry& e = *kept.entries[n];
            const size_t entryAt = ifdAt + 2 + 12 * n;
            std::copy(old.begin() + std::ptrdiff_t(e.at), old.begin() + std::ptrdiff_t(e.at + 12),
                      out.begin() + std::ptrdiff_t(entryAt));
            const uint64_t bytes = ValueBytes(from, e);
            if (IsIfdPointer(e.tag)) {
                // Exif and GPS from IFD0, Interop from Exif.
                tiff.put32(entryAt + 8, start(e.tag));
            } else if (bytes > 4) {
                const size_t valueAt = out.size();
                const size_t value = from.u32(e.at + 8);
                out.insert(out.end(), old.begin() + std::ptrdiff_t(value),
                           old.begin() + std::ptrdiff_t(value + bytes));
                if (bytes % 2 != 0) {
                    out.push_back(0);
                }
                tiff.put32(entryAt + 8, uint32_t(valueAt));
            }
        }
    }
    return out;
}

// Leaves out the largest values until the structure fits one segment; false
// when even that cannot make it.
bool Shrunk(std::vector<uint8_t>& bytes, const Ifd& ifd0, const Ifd& exif, const Ifd& interop,
            const Ifd& gps) {
    Tiff reader(bytes);
    reader.header();
    const auto hasPointer = [](const Ifd& from, uint16_t tag) {
        return Find(from, tag) != nullptr;
    };
    std::vector<Kept> ifds(4);
    ifds[0].ifd = &ifd0;
    ifds[1].ifd = hasPointer(ifd0, kExifIfd) ? &exif : nullptr;
    ifds[2].ifd = ifds[1].ifd != nullptr && hasPointer(exif, kInteropIfd) ? &interop : nullptr;
    ifds[3].ifd = hasPointer(ifd0, kGpsIfd) ? &gps : nullptr;
    // Which IFD may point to which: IFD0 to Exif and GPS, Exif to Interop.
    const auto pointsRightly = [&](size_t from, uint16_t tag) {
        return from == 0 ? tag == kExifIfd || tag == kGpsIfd : from == 1 && tag == kInteropIfd;
    };
    std::vector<const Entry*> candidates;
    for (size_t i = 0; i < ifds.size(); ++i) {
        Kept& kept = ifds[i];
        if (kept.ifd == nullptr) {
            continue;
        }
        for (const Entry& e : kept.ifd->entries) {
            // A value of a type no reader knows has no size to copy, and a
            // pointer to an IFD where none belongs leads nowhere: they go.
            if (TypeBytes(reader.u16(e.at + 2)) == 0 ||
                (IsIfdPointer(e.tag) && !pointsRightly(i, e.tag))) {
                continue;
            }
            kept.entries.push_back(&e);
            if (!IsIfdPointer(e.tag) && ValueBytes(reader, e) > 4) {
                candidates.push_back(&e);
            }
        }
    }
    const auto rank = [](const Entry* e) {
        return e->tag == kMakerNote ? 0 : e->tag == kUserComment ? 1 : 2;
    };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Entry* a, const Entry* b) {
        return rank(a) != rank(b) ? rank(a) < rank(b)
                                  : ValueBytes(reader, *a) > ValueBytes(reader, *b);
    });
    for (size_t dropped = 0; kExifIdBytes + LaidOutSize(reader, ifds) > kMaxSegmentPayload;
         ++dropped) {
        if (dropped == candidates.size()) {
            return false;
        }
        for (Kept& kept : ifds) {
            kept.entries.erase(
                std::remove(kept.entries.begin(), kept.entries.end(), candidates[dropped]),
                kept.entries.end());
        }
    }
    bytes = LaidOut(bytes, ifds);
    return true;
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

    // The orientation stays as the document states it: the JPEG's pixels are
    // the composite's, stored as un-turned as the document's own.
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
    if (kExifIdBytes + bytes.size() > kMaxSegmentPayload) {
        return Shrunk(bytes, ifd0, exif, interop, gps);
    }
    return true;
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
