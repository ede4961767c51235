// What a document says about itself (XMP, EXIF and IPTC, as its image
// resources 1060, 1058 or 1059 and 1028 hold them), made into the JPEG's
// application segments. Each block is checked within its own length; what the
// conversion made false (the pixel size, the colour mode) is brought up to
// date, everything else is kept as it stands (the orientation too: the
// JPEG's pixels are the composite's, as un-turned as the document stored
// them, so the document's orientation stays true of them); a block that does
// not hold together is left out, never copied half-read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct PsdDocument;

// What the JPEG is, for its metadata to say.
struct JpegFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    bool gray = false;  // one component, else RGB
    // The JFIF density in dots per inch; 0 when the document states no resolution.
    uint16_t dpiX = 0;
    uint16_t dpiY = 0;
    // The profile the colours were converted to ("sRGB IEC61966-2.1"), or
    // empty when the document's own colours are kept.
    std::string convertedTo;
};

// One segment: its marker (JPEG_APP0 + n) and payload, identifier included.
struct Segment {
    int marker = 0;
    std::vector<uint8_t> bytes;
};

// The most payload a segment holds (its length field counts itself).
inline constexpr size_t kMaxSegmentPayload = 65533;

// Every segment of the document's metadata, in the order they are written.
std::vector<Segment> MetadataSegments(const PsdDocument& document, const JpegFacts& facts);

// --- XMP ---

// One element tag of an XML text: its bytes [begin, end) and its name.
struct XmlTag {
    enum Kind : uint8_t { Open, Close, Empty };
    size_t begin = 0;
    size_t end = 0;
    std::string_view name;
    Kind kind = Open;
};

// The element tags of xml in order, when it is well formed: tags nest and
// match, attributes are quoted, comments, processing instructions and CDATA
// end. False for anything else (a document type declaration among them).
bool ScanXml(std::string_view xml, std::vector<XmlTag>& tags);

// The packet with the facts put in (pixel size, colour mode, dc:format,
// resolution, the profile's name), or empty when it is not a well-formed
// packet. Properties are known by their namespace, whatever prefix it has.
std::string UpdateXmp(std::string_view packet, const JpegFacts& facts);

// The packet as APP1 segments: one when it fits, otherwise the padding goes,
// then photoshop:DocumentAncestors, then the largest properties move to
// Extended XMP chunks named by the MD5 of their packet. Empty when even that
// cannot make the main packet fit.
std::vector<Segment> XmpSegments(std::string_view packet);

// MD5 of bytes as 32 uppercase hexadecimal digits, the GUID of Extended XMP.
std::string Md5Hex(std::string_view bytes);

// --- EXIF ---

// Puts the facts into a TIFF structure (the pixel size, the resolution) and
// drops its thumbnail when the segment would pass its limit; when it still
// would, the structure is laid out again without its largest values (maker
// notes and user comments first).
// False, leaving nothing to write, when the structure is broken: a bad
// header, an entry or value past the end, IFDs that loop.
bool UpdateExif(std::vector<uint8_t>& tiff, const JpegFacts& facts);

// The APP1 "Exif" segment of a TIFF structure; empty when it cannot be one.
std::vector<Segment> ExifSegments(const uint8_t* tiff, size_t size, const JpegFacts& facts);

// --- IPTC ---

// Whether IPTC-NAA records fill the block exactly (zero padding after the
// last one allowed), none running past its end.
bool IptcHoldsTogether(const uint8_t* records, size_t size);

// The APP13 "Photoshop 3.0" segments holding the records as resource
// 0x0404: one, or the resource split over as many as it needs, which readers
// join; empty when the records do not hold together.
std::vector<Segment> IptcSegments(const uint8_t* records, size_t size);

}  // namespace engine
