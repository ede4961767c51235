// IPTC-NAA records as JPEG readers expect them: an APP13 "Photoshop 3.0"
// segment holding one image resource, 0x0404, with the records as they stand.
// Records past one segment go on in the next APP13 segments, the resource
// cut where the segment is full, as Photoshop writes them and as readers
// (exiftool, Exiv2) join them again.
#include "Metadata.h"

#include <jpeglib.h>
#include <algorithm>

namespace engine {

namespace {

constexpr char kPhotoshopId[] = "Photoshop 3.0";  // with its NUL

}  // namespace

bool IptcHoldsTogether(const uint8_t* records, size_t size) {
    size_t at = 0;
    bool any = false;
    while (at < size) {
        if (records[at] == 0) {
            // Padding after the last record, as Photoshop evens the block out.
            for (; at < size; ++at) {
                if (records[at] != 0) {
                    return false;
                }
            }
            break;
        }
        // Tag marker 0x1C, record, dataset, then a 16-bit length, or with its
        // top bit set the count of the bytes that hold a longer one.
        if (records[at] != 0x1C || size - at < 5) {
            return false;
        }
        uint64_t length = uint64_t(records[at + 3]) << 8 | records[at + 4];
        size_t header = 5;
        if (length & 0x8000) {
            const size_t bytes = size_t(length & 0x7fff);
            if (bytes == 0 || bytes > 4 || size - at - 5 < bytes) {
                return false;
            }
            length = 0;
            for (size_t i = 0; i < bytes; ++i) {
                length = length << 8 | records[at + 5 + i];
            }
            header += bytes;
        }
        if (length > size - at - header) {
            return false;
        }
        at += header + size_t(length);
        any = true;
    }
    return any;
}

std::vector<Segment> IptcSegments(const uint8_t* records, size_t size) {
    if (!IptcHoldsTogether(records, size) || size > 0xFFFFFFF0u) {
        return {};
    }
    std::vector<uint8_t> resource{'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};  // an empty name, padded
    for (int shift = 24; shift >= 0; shift -= 8) {
        resource.push_back(static_cast<uint8_t>(size >> shift));
    }
    resource.insert(resource.end(), records, records + size);
    if (size % 2 != 0) {
        resource.push_back(0);
    }
    constexpr size_t kRoom = kMaxSegmentPayload - sizeof kPhotoshopId;
    std::vector<Segment> segments;
    for (size_t at = 0; at < resource.size(); at += kRoom) {
        const size_t part = std::min(kRoom, resource.size() - at);
        Segment segment{JPEG_APP0 + 13, {}};
        segment.bytes.assign(kPhotoshopId, kPhotoshopId + sizeof kPhotoshopId);
        segment.bytes.insert(segment.bytes.end(), resource.begin() + std::ptrdiff_t(at),
                             resource.begin() + std::ptrdiff_t(at + part));
        segments.push_back(std::move(segment));
    }
    return segments;
}

}  // namespace engine
