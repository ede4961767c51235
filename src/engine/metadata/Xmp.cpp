// The XMP packet: a small scanner that checks the packet is well-formed XML
// and finds its element tags, the rewrite of what the conversion made false,
// and the split into a main packet and Extended XMP when it outgrows one
// segment, as Adobe documents XMP in JPEG files.
//
// Properties are found by their namespace, whatever prefix a packet binds it
// to (most use tiff:, exif:, photoshop: and dc:, as Adobe's XMP toolkit
// does, but nothing requires it, and a prefix of the same name may be bound
// to another namespace).
#include "Metadata.h"

#include <jpeglib.h>
#include <algorithm>
#include <cstring>

namespace engine {

namespace {

constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes
constexpr char kExtensionId[] = "http://ns.adobe.com/xmp/extension/";
constexpr size_t kXmpIdBytes = sizeof kXmpId;
constexpr size_t kMaxPacket = kMaxSegmentPayload - kXmpIdBytes;
// An extension chunk: identifier, GUID, full length, offset, then the bytes.
constexpr size_t kExtensionHeader = sizeof kExtensionId + 32 + 4 + 4;
constexpr size_t kMaxChunk = kMaxSegmentPayload - kExtensionHeader;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EndsName(char c) {
    return IsSpace(c) || c == '/' || c == '>' || c == '=';
}

// An attribute of a tag: the name and where its value lies in the text.
struct Attribute {
    std::string_view name;
    size_t valueBegin = 0;
    size_t valueEnd = 0;
};

// Reads the attributes of the tag whose name ends at `at`; leaves `at` on
// its '>' or "/>". False when they are not name="value" pairs.
bool ReadAttributes(std::string_view xml, size_t& at, std::vector<Attribute>* into) {
    for (;;) {
        while (at < xml.size() && IsSpace(xml[at])) {
            ++at;
        }
        if (at >= xml.size()) {
            return false;
        }
        if (xml[at] == '>' || xml.compare(at, 2, "/>") == 0) {
            return true;
        }
        const size_t name = at;
        while (at < xml.size() && !EndsName(xml[at]) && xml[at] != '<') {
            ++at;
        }
        if (at == name || at >= xml.size()) {
            return false;
        }
        const std::string_view attributeName = xml.substr(name, at - name);
        while (at < xml.size() && IsSpace(xml[at])) {
            ++at;
        }
        if (at >= xml.size() || xml[at] != '=') {
            return false;
        }
        ++at;
        while (at < xml.size() && IsSpace(xml[at])) {
            ++at;
        }
        if (at >= xml.size() || (xml[at] != '"' && xml[at] != '\'')) {
            return false;
        }
        const char quote = xml[at++];
        const size_t close = xml.find(quote, at);
        if (close == std::string_view::npos ||
            xml.substr(at, close - at).find('<') != std::string_view::npos) {
            return false;
        }
        if (into != nullptr) {
            into->push_back(Attribute{attributeName, at, close});
        }
        at = close + 1;
    }
}

std::vector<Attribute> AttributesOf(std::string_view xml, const XmlTag& tag) {
    std::vector<Attribute> attributes;
    size_t at = tag.begin + 1 + tag.name.size();
    ReadAttributes(xml, at, &attributes);
    return attributes;
}

// The index of the Close tag matching each Open tag (its own index otherwise).
std::vector<size_t> Matches(const std::vector<XmlTag>& tags) {
    std::vector<size_t> match(tags.size());
    std::vector<size_t> open;
    for (size_t i = 0; i < tags.size(); ++i) {
        match[i] = i;
        if (tags[i].kind == XmlTag::Open) {
            open.push_back(i);
        } else if (tags[i].kind == XmlTag::Close && !open.empty()) {
            match[open.back()] = i;
            open.pop_back();
        }
    }
    return match;
}

// A property directly under a top-level rdf:Description: the tag that
// starts it and the one that ends it (the same for an empty element).
struct Property {
    size_t first = 0;
    size_t last = 0;
};

// The packet's structure: its rdf:RDF, its top-level descriptions and their properties.
struct Layout {
    std::vector<XmlTag> tags;
    std::vector<size_t> match;
    size_t rdf = 0;
    std::vector<size_t> descriptions;
    std::vector<std::vector<Property>> properties;  // per description
};

bool Lay(std::string_view xml, Layout& layout) {
    if (!ScanXml(xml, layout.tags)) {
        return false;
    }
    const auto& tags = layout.tags;
    layout.match = Matches(tags);
    size_t i = 0;
    while (i < tags.size() && !(tags[i].kind == XmlTag::Open && tags[i].name == "rdf:RDF")) {
        ++i;
    }
    if (i == tags.size()) {
        return false;  // no RDF: not an XMP packet
    }
    layout.rdf = i;
    for (size_t d = i + 1; d < layout.match[i]; d = layout.match[d] + 1) {
        if (tags[d].kind == XmlTag::Close) {
            break;
        }
        if (tags[d].name != "rdf:Description") {
            continue;  // a typed node: kept, but nothing in it is looked at
        }
        layout.descriptions.push_back(d);
        std::vector<Property> found;
        if (tags[d].kind == XmlTag::Open) {
            for (size_t p = d + 1; p < layout.match[d]; p = layout.match[p] + 1) {
                found.push_back(Property{p, layout.match[p]});
            }
        }
        layout.properties.push_back(std::move(found));
    }
    return true;
}

struct Edit {
    size_t begin;
    size_t end;
    std::string text;
};

// The namespaces whose properties the conversion brings up to date, by the
// prefix used for them here.
constexpr std::pair<std::string_view, std::string_view> kKnownNamespaces[] = {
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
};

// The namespace declarations in force at a tag, outermost first: those of
// the tags around it, then its own.
using Scope = std::vector<std::pair<std::string_view, std::string_view>>;

void Declare(std::string_view xml, const XmlTag& tag, Scope& scope) {
    for (const Attribute& a : AttributesOf(xml, tag)) {
        if (a.name.substr(0, 6) == "xmlns:") {
            scope.emplace_back(a.name.substr(6),
                               xml.substr(a.valueBegin, a.valueEnd - a.valueBegin));
        }
    }
}

Scope ScopeOf(std::string_view xml, const Layout& layout, size_t index) {
    Scope scope;
    for (size_t i = 0; i < index; ++i) {
        if (layout.tags[i].kind == XmlTag::Open && layout.match[i] > index) {
            Declare(xml, layout.tags[i], scope);
        }
    }
    Declare(xml, layout.tags[index], scope);
    return scope;
}

// The name with the prefix this file knows its namespace by ("tiff:ImageWidth"
// for any prefix bound to TIFF's namespace); empty for a namespace it does not know.
std::string Canonical(std::string_view name, const Scope& scope) {
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    const std::string_view prefix = name.substr(0, colon);
    for (auto declared = scope.rbegin(); declared != scope.rend(); ++declared) {
        if (declared->first == prefix) {
            for (const auto& known : kKnownNamespaces) {
                if (known.second == declared->second) {
                    return std::string(known.first) + std::string(name.substr(colon));
                }
            }
            return {};
        }
    }
    return {};
}

std::string Apply(std::string_view xml, std::vector<Edit> edits) {
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(xml.size());
    size_t at = 0;
    for (const Edit& edit : edits) {
        if (edit.begin < at) {
            continue;  // inside one already replaced
        }
        out.append(xml.substr(at, edit.begin - at));
        out.append(edit.text);
        at = edit.end;
    }
    out.append(xml.substr(at));
    return out;
}

// The new value of a simple property the conversion made false; empty for
// one it leaves true.
std::string NewValue(std::string_view name, const JpegFacts& facts) {
    const bool converted = !facts.convertedTo.empty();
    if (name == "tiff:ImageWidth" || name == "exif:PixelXDimension") {
        return std::to_string(facts.width);
    }
    if (name == "tiff:ImageLength" || name == "exif:PixelYDimension") {
        return std::to_string(facts.height);
    }
    if (name == "photoshop:ColorMode") {
        return facts.gray ? "1" : "3";
    }
    // Some writers spell it dc:Format, and readers take that for dc:format.
    if (name == "dc:format" || name == "dc:Format") {
        return "image/jpeg";
    }
    if (name == "tiff:SamplesPerPixel") {
        return facts.gray ? "1" : "3";
    }
    if (name == "tiff:PhotometricInterpretation") {
        return facts.gray ? "1" : "2";
    }
    if (facts.dpiX != 0 && name == "tiff:XResolution") {
        return std::to_string(facts.dpiX) + "/1";
    }
    if (facts.dpiX != 0 && name == "tiff:YResolution") {
        return std::to_string(facts.dpiY) + "/1";
    }
    if (facts.dpiX != 0 && name == "tiff:ResolutionUnit") {
        return "2";
    }
    if (converted && name == "photoshop:ICCProfile") {
        return facts.convertedTo;
    }
    if (converted && !facts.gray && name == "exif:ColorSpace") {
        return "1";
    }
    return {};
}

std::string EightBitSamples(const JpegFacts& facts) {
    std::string seq = "<rdf:Seq>";
    for (int c = 0; c < (facts.gray ? 1 : 3); ++c) {
        seq += "<rdf:li>8</rdf:li>";
    }
    return seq + "</rdf:Seq>";
}

// The whitespace padding before the closing processing instruction.
Edit PaddingRemoved(std::string_view xml) {
    const size_t end = xml.rfind("<?xpacket end");
    if (end == std::string_view::npos) {
        return Edit{0, 0, {}};
    }
    size_t begin = end;
    while (begin > 0 && IsSpace(xml[begin - 1])) {
        --begin;
    }
    return Edit{begin, end, "\n"};
}

// Removes every top-level property named name, and the line it stood on.
std::vector<Edit> PropertiesRemoved(std::string_view xml, const Layout& layout,
                                    std::string_view name) {
    std::vector<Edit> edits;
    for (size_t d = 0; d < layout.descriptions.size(); ++d) {
        const Scope scope = ScopeOf(xml, layout, layout.descriptions[d]);
        for (const Property& p : layout.properties[d]) {
            Scope own = scope;
            Declare(xml, layout.tags[p.first], own);
            if (Canonical(layout.tags[p.first].name, own) == name) {
                size_t begin = layout.tags[p.first].begin;
                while (begin > 0 && IsSpace(xml[begin - 1])) {
                    --begin;
                }
                edits.push_back(Edit{begin, layout.tags[p.last].end, {}});
            }
        }
    }
    return edits;
}

// The packet split: the main packet naming the extension, and the extension.
bool Split(std::string_view xml, std::string& main, std::string& extension) {
    Layout layout;
    if (!Lay(xml, layout) || layout.descriptions.empty()) {
        return false;
    }
    const auto& tags = layout.tags;
    const std::string note = " xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\"";
    const std::string hasExtended = " xmpNote:HasExtendedXMP=\"";
    const size_t overhead = note.size() + hasExtended.size() + 32 + 1;
    // Moves the largest properties until the main packet fits.
    // Properties written as elements, and simple ones written as attributes
    // of their description (a packet may hold nearly all it says that way).
    struct Candidate {
        size_t description;
        size_t begin;
        size_t end;
        bool attribute;
    };
    std::vector<Candidate> candidates;
    const auto spaceBefore = [&](size_t at) {
        while (at > 0 && IsSpace(xml[at - 1])) {
            --at;
        }
        return at;
    };
    for (size_t d = 0; d < layout.descriptions.size(); ++d) {
        for (const Attribute& a : AttributesOf(xml, tags[layout.descriptions[d]])) {
            if (a.name.substr(0, 6) == "xmlns:" || a.name.substr(0, 4) == "rdf:" ||
                a.name.substr(0, 4) == "xml:" || a.name == "xmpNote:HasExtendedXMP") {
                continue;
            }
            const size_t begin = size_t(a.name.data() - xml.data());
            candidates.push_back(Candidate{d, spaceBefore(begin), a.valueEnd + 1, true});
        }
        for (const Property& p : layout.properties[d]) {
            candidates.push_back(
                Candidate{d, spaceBefore(tags[p.first].begin), tags[p.last].end, false});
        }
    }
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.end - a.begin > b.end - b.begin; });
    size_t size = xml.size() + overhead;
    size_t moved = 0;
    while (size > kMaxPacket && moved < candidates.size()) {
        size -= candidates[moved].end - candidates[moved].begin;
        ++moved;
    }
    if (size > kMaxPacket) {
        return false;
    }
    candidates.resize(moved);
    // The extension: the rdf:RDF as it stands, and per description its
    // namespace declarations and the properties moved, in their order.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.begin < b.begin; });
    extension = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
    const XmlTag& rdf = tags[layout.rdf];
    extension.append(xml.substr(rdf.begin, rdf.end - rdf.begin));
    std::vector<Edit> edits;
    for (size_t d = 0; d < layout.descriptions.size(); ++d) {
        std::string attributes;
        std::string body;
        for (const Candidate& c : candidates) {
            if (c.description == d) {
                (c.attribute ? attributes : body).append(xml.substr(c.begin, c.end - c.begin));
                edits.push_back(Edit{c.begin, c.end, {}});
            }
        }
        if (body.empty() && attributes.empty()) {
            continue;
        }
        extension += "<rdf:Description rdf:about=\"\"";
        const XmlTag& description = tags[layout.descriptions[d]];
        for (const Attribute& a : AttributesOf(xml, description)) {
            if (a.name.substr(0, 6) == "xmlns:") {
                extension.append(" ").append(a.name).append("=\"");
                extension.append(xml.substr(a.valueBegin, a.valueEnd - a.valueBegin)).append("\"");
            }
        }
        extension += attributes + ">" + body + "\n</rdf:Description>";
    }
    extension += "</rdf:RDF></x:xmpmeta>";
    // The main packet names the extension in its first description.
    const XmlTag& first = tags[layout.descriptions[0]];
    const std::string_view firstTag = xml.substr(first.begin, first.end - first.begin);
    std::string named = firstTag.find("xmlns:xmpNote=") == std::string_view::npos ? note : "";
    named += hasExtended + Md5Hex(extension) + "\"";
    // Before the tag's ">", or "/>" for a description of attributes alone.
    const size_t close = first.end - (first.kind == XmlTag::Empty ? 2 : 1);
    edits.push_back(Edit{close, close, named});
    main = Apply(xml, std::move(edits));
    return main.size() <= kMaxPacket;
}

Segment XmpSegment(std::string_view packet) {
    Segment segment{JPEG_APP0 + 1, {}};
    segment.bytes.assign(kXmpId, kXmpId + kXmpIdBytes);
    segment.bytes.insert(segment.bytes.end(), packet.begin(), packet.end());
    return segment;
}

void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

}  // namespace

bool ScanXml(std::string_view xml, std::vector<XmlTag>& tags) {
    tags.clear();
    std::vector<std::string_view> open;
    size_t at = 0;
    bool root = false;
    for (;;) {
        at = xml.find('<', at);
        if (at == std::string_view::npos) {
            break;
        }
        const std::string_view rest = xml.substr(at);
        const auto skipPast = [&](const char* end) {
            const size_t found = xml.find(end, at);
            if (found == std::string_view::npos) {
                return false;
            }
            at = found + std::strlen(end);
            return true;
        };
        if (rest.compare(0, 2, "<?") == 0) {
            if (!skipPast("?>")) {
                return false;
            }
            continue;
        }
        if (rest.compare(0, 4, "<!--") == 0) {
            if (!skipPast("-->")) {
                return false;
            }
            continue;
        }
        if (rest.compare(0, 9, "<![CDATA[") == 0) {
            if (open.empty() || !skipPast("]]>")) {
                return false;
            }
            continue;
        }
        XmlTag tag;
        tag.begin = at;
        const bool closing = rest.compare(0, 2, "</") == 0;
        size_t name = at + (closing ? 2 : 1);
        size_t end = name;
        while (end < xml.size() && !EndsName(xml[end]) && xml[end] != '<' && xml[end] != '!' &&
               xml[end] != '?') {
            ++end;
        }
        if (end == name || end >= xml.size()) {
            return false;
        }
        tag.name = xml.substr(name, end - name);
        at = end;
        if (closing) {
            while (at < xml.size() && IsSpace(xml[at])) {
                ++at;
            }
            if (at >= xml.size() || xml[at] != '>' || open.empty() || open.back() != tag.name) {
                return false;
            }
            open.pop_back();
            tag.kind = XmlTag::Close;
            tag.end = ++at;
        } else {
            if (open.empty() && root) {
                return false;  // a second root element
            }
            if (!ReadAttributes(xml, at, nullptr)) {
                return false;
            }
            if (xml[at] == '/') {
                tag.kind = XmlTag::Empty;
                at += 2;
            } else {
                tag.kind = XmlTag::Open;
                open.push_back(tag.name);
                ++at;
            }
            tag.end = at;
            root = true;
        }
        tags.push_back(tag);
    }
    return root && open.empty();
}

std::string UpdateXmp(std::string_view packet, const JpegFacts& facts) {
    Layout layout;
    if (!Lay(packet, layout)) {
        return {};
    }
    const auto& tags = layout.tags;
    std::vector<Edit> edits;
    for (size_t d = 0; d < layout.descriptions.size(); ++d) {
        const Scope scope = ScopeOf(packet, layout, layout.descriptions[d]);
        // Simple properties written as attributes of the description...
        for (const Attribute& a : AttributesOf(packet, tags[layout.descriptions[d]])) {
            std::string value = NewValue(Canonical(a.name, scope), facts);
            if (!value.empty()) {
                edits.push_back(Edit{a.valueBegin, a.valueEnd, std::move(value)});
            }
        }
        // ...or as elements of their own.
        for (const Property& p : layout.properties[d]) {
            const XmlTag& tag = tags[p.first];
            Scope own = scope;
            Declare(packet, tag, own);
            const std::string name = Canonical(tag.name, own);
            if (name == "tiff:BitsPerSample" && p.last > p.first) {
                edits.push_back(Edit{tag.end, tags[p.last].begin, EightBitSamples(facts)});
                continue;
            }
            std::string value = NewValue(name, facts);
            if (value.empty()) {
                continue;
            }
            if (p.last == p.first + 1) {
                edits.push_back(Edit{tag.end, tags[p.last].begin, std::move(value)});
            } else if (p.last == p.first && tag.kind == XmlTag::Empty) {
                // <dc:format/> and the like, an empty value
                edits.push_back(Edit{tag.begin, tag.end,
                                     "<" + std::string(tag.name) + ">" + value + "</" +
                                         std::string(tag.name) + ">"});
            }
        }
    }
    return Apply(packet, std::move(edits));
}

std::vector<Segment> XmpSegments(std::string_view packet) {
    if (packet.size() <= kMaxPacket) {
        return {XmpSegment(packet)};
    }
    // Too large: the padding first, then the document's ancestors, which can
    // be megabytes of identifiers and say nothing about this picture.
    std::string smaller = Apply(packet, {PaddingRemoved(packet)});
    if (smaller.size() > kMaxPacket) {
        Layout layout;
        if (!Lay(smaller, layout)) {
            return {};
        }
        smaller = Apply(smaller, PropertiesRemoved(smaller, layout, "photoshop:DocumentAncestors"));
    }
    if (smaller.size() <= kMaxPacket) {
        return {XmpSegment(smaller)};
    }
    std::string main;
    std::string extension;
    if (!Split(smaller, main, extension)) {
        return {};
    }
    std::vector<Segment> segments{XmpSegment(main)};
    const std::string guid = Md5Hex(extension);
    for (size_t offset = 0; offset < extension.size(); offset += kMaxChunk) {
        const size_t chunk = std::min(kMaxChunk, extension.size() - offset);
        Segment segment{JPEG_APP0 + 1, {}};
        segment.bytes.assign(kExtensionId, kExtensionId + sizeof kExtensionId);
        segment.bytes.insert(segment.bytes.end(), guid.begin(), guid.end());
        Put32(segment.bytes, static_cast<uint32_t>(extension.size()));
        Put32(segment.bytes, static_cast<uint32_t>(offset));
        segment.bytes.insert(segment.bytes.end(), extension.begin() + std::ptrdiff_t(offset),
                             extension.begin() + std::ptrdiff_t(offset + chunk));
        segments.push_back(std::move(segment));
    }
    return segments;
}

}  // namespace engine
