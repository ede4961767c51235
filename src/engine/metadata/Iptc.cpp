// IPTC-NAA records as JPEG readers expect them: an APP13 "Photoshop 3.0"
// segment holding one image resource, 0x0404, with the records as they stand.
#include "Metadata.h"

#include <jpeglib.h>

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
    if (!IptcHoldsTogether(records, size)) {
        return {};
    }
    Segment segment{JPEG_APP0 + 13, {}};
    std::vector<uint8_t>& b = segment.bytes;
    b.assign(kPhotoshopId, kPhotoshopId + sizeof kPhotoshopId);
    const uint8_t resource[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};  // an empty name, padded
    b.insert(b.end(), resource, resource + sizeof resource);
    for (int shift = 24; shift >= 0; shift -= 8) {
        b.push_back(static_cast<uint8_t>(size >> shift));
    }
    b.insert(b.end(), records, records + size);
    if (size % 2 != 0) {
        b.push_back(0);
    }
    if (b.size() > kMaxSegmentPayload) {
        return {};
    }
    return {segment};
}

}  // namespace engine
