// The document's metadata blocks gathered into the JPEG's segments, in the
// order a save from Photoshop writes them: EXIF, XMP (and its extension),
// IPTC.
#include "Metadata.h"

#include "PsdDocument.h"

namespace engine {

std::vector<Segment> MetadataSegments(const PsdDocument& document, const JpegFacts& facts) {
    std::vector<Segment> segments;
    const auto add = [&](std::vector<Segment> more) {
        for (Segment& segment : more) {
            segments.push_back(std::move(segment));
        }
    };
    if (!document.exif.empty()) {
        add(ExifSegments(document.exif.data(), document.exif.size(), facts));
    }
    if (!document.xmp.empty()) {
        const std::string packet =
            UpdateXmp(std::string_view(reinterpret_cast<const char*>(document.xmp.data()),
                                       document.xmp.size()),
                      facts);
        if (!packet.empty()) {
            add(XmpSegments(packet));
        }
    }
    if (!document.iptc.empty()) {
        add(IptcSegments(document.iptc.data(), document.iptc.size()));
    }
    return segments;
}

}  // namespace engine
