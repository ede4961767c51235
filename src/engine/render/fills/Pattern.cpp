// Patterns as Adobe's public description lays them out: in each pattern
// block, pattern after pattern (each its length, padded to 4 bytes), a
// version, the image mode, the height and width, a Unicode name, a Pascal
// id, an indexed pattern's colour table, then a "virtual memory array list":
// a version (3), a length, the rectangle, the channel count, and one array
// a channel plus two (a user mask and a sheet mask), each saying whether it
// is written, its length, depth, rectangle, depth again, compression and
// rows. Every count and size is checked against its block before it is used.
#include "Pattern.h"

#include "LayerSection.h"
#include "RowCoding.h"

#include <algorithm>
#include <memory>

namespace engine {

namespace {

using records::Cursor;

[[noreturn]] void Lies() {
    throw FormatError{"A pattern's data lies about its sizes."};
}

// One written channel's samples, 0..1, row after row.
std::vector<uint16_t> ReadPlane(Cursor& in, uint32_t width, uint32_t height) {
    const uint32_t depth = in.u32("a pattern");
    const uint32_t top = in.u32("a pattern");
    const uint32_t left = in.u32("a pattern");
    const uint32_t bottom = in.u32("a pattern");
    const uint32_t right = in.u32("a pattern");
    in.u16("a pattern");
    const uint8_t compression = in.u8("a pattern");
    if (bottom - top != height || right - left != width || bottom < top || right < left) {
        Lies();
    }
    if (depth != 8 && depth != 16) {
        throw FormatError{"A pattern of " + std::to_string(depth) + " bits cannot be drawn yet."};
    }
    const size_t bytes = depth / 8;
    const size_t rowBytes = size_t(width) * bytes;
    std::vector<uint16_t> plane(size_t(width) * height);
    std::vector<uint8_t> row(rowBytes + kRowSlack);
    std::vector<uint8_t> lengths;
    std::vector<uint8_t> packed;
    // Rows that the data cannot hold are refused before anything is held:
    // raw rows are whole, PackBits makes at most 128 bytes of 2.
    const uint64_t least =
        compression == 0 ? uint64_t(rowBytes) * height : uint64_t(height) * (2 + rowBytes / 64);
    if (in.left() < least) {
        Lies();
    }
    if (compression == 1) {
        lengths = in.block(uint64_t(height) * 2, "a pattern");
    } else if (compression != 0) {
        throw FormatError{"A pattern compressed with ZIP cannot be drawn yet."};
    }
    for (uint32_t y = 0; y < height; ++y) {
        if (compression == 0) {
            in.bytes(row.data(), rowBytes, "a pattern");
        } else {
            const uint16_t length = records::Get16(&lengths[size_t(y) * 2]);
            packed.resize(size_t(length) + kRowSlack);
            in.bytes(packed.data(), length, "a pattern");
            UnpackRow(packed.data(), length, row.data(), rowBytes);
        }
        uint16_t* out = &plane[size_t(y) * width];
        for (uint32_t x = 0; x < width; ++x) {
            out[x] = bytes == 1 ? uint16_t(row[x] * 257)
                                : uint16_t(row[2 * size_t(x)] << 8 | row[2 * size_t(x) + 1]);
        }
    }
    return plane;
}

// How many colour channels a pattern of this image mode stores (an
// indexed one its indices), or 0 for a mode not drawn.
size_t ChannelsOfMode(uint32_t mode) {
    switch (mode) {
        case 1:  // Grayscale
        case 2:  // Indexed
            return 1;
        case 3:  // RGB
            return 3;
        case 4:  // CMYK
            return 4;
        default:
            return 0;
    }
}

Pattern Decode(Cursor& in, uint32_t mode, const std::vector<uint8_t>& table,
               const PsdDocument& document) {
    if (in.u32("a pattern") != 3) {
        throw FormatError{"A pattern's data has an unknown version."};
    }
    Cursor list = in.inner(in.u32("a pattern"), "a pattern");
    const uint32_t top = list.u32("a pattern");
    const uint32_t left = list.u32("a pattern");
    const uint32_t bottom = list.u32("a pattern");
    const uint32_t right = list.u32("a pattern");
    if (bottom <= top || right <= left) {
        Lies();
    }
    const uint64_t width = right - left;
    const uint64_t height = bottom - top;
    if (width * height > kLargestPattern) {
        throw FormatError{"A pattern of " + std::to_string(width) + " by " +
                          std::to_string(height) + " pixels is larger than any drawn."};
    }
    const uint32_t count = list.u32("a pattern");
    if (count > 56) {
        Lies();
    }
    std::vector<std::vector<uint16_t>> planes;
    for (uint32_t c = 0; c < count + 2 && list.left() >= 4; ++c) {
        if (list.u32("a pattern") == 0) {
            continue;
        }
        const uint32_t length = list.u32("a pattern");
        if (length == 0) {
            continue;
        }
        Cursor array = list.inner(length, "a pattern");
        list.skip(length, "a pattern");
        // The colours and a transparency are all a fill draws: the masks
        // after them are not held.
        if (planes.size() <= ChannelsOfMode(mode)) {
            planes.push_back(ReadPlane(array, uint32_t(width), uint32_t(height)));
        }
    }
    const size_t stored = ChannelsOfMode(mode);
    const size_t channels = size_t(document.colorChannels());
    const bool gray = mode == 1 || mode == 2;
    const bool fits = (uint32_t(document.mode) == mode && stored == channels) ||
                      (gray && document.mode == ColorMode::RGB);
    if (stored == 0 || !fits) {
        throw FormatError{"A pattern in a colour mode of its own cannot be drawn yet."};
    }
    if (planes.size() < stored) {
        throw FormatError{"A pattern lacks some of its channels."};
    }
    Pattern pattern;
    pattern.width = uint32_t(width);
    pattern.height = uint32_t(height);
    pattern.channels = channels;
    const size_t pixels = size_t(width * height);
    pattern.colors.resize(pixels * channels);
    for (size_t p = 0; p < pixels; ++p) {
        for (size_t c = 0; c < channels; ++c) {
            uint16_t v = planes[gray ? 0 : c][p];
            if (mode == 2) {
                v = uint16_t(table[size_t(v / 257) * 3 + std::min<size_t>(c, 2)] * 257);
            }
            pattern.colors[p * channels + c] = v;
        }
    }
    if (planes.size() > stored) {
        pattern.alpha = std::move(planes[stored]);
    }
    return pattern;
}

}  // namespace

Pattern ReadPattern(const PsdDocument& document, const LayerList& layers, const std::string& id) {
    std::shared_ptr<const DocumentFile> file = document.file;
    if (!file) {
        file = std::make_shared<const DocumentFile>(document.path);
    }
    for (const auto& [offset, length] : layers.patternBlocks) {
        Cursor block(*file, offset, offset + length);
        while (block.left() >= 4) {
            const uint32_t size = block.u32("a pattern");
            Cursor in = block.inner(size, "a pattern");
            block.skip(std::min<uint64_t>((uint64_t(size) + 3) / 4 * 4, block.left()), "a pattern");
            in.u32("a pattern");  // version
            const uint32_t mode = in.u32("a pattern");
            in.skip(4, "a pattern");  // height and width: the rectangle below says them again
            in.skip(uint64_t(in.u32("a pattern")) * 2, "a pattern's name");
            const std::vector<uint8_t> name = in.block(in.u8("a pattern"), "a pattern's id");
            if (std::string(name.begin(), name.end()) != id) {
                continue;
            }
            std::vector<uint8_t> table;
            if (mode == 2) {
                table = in.block(768, "a pattern's colours");
                in.skip(std::min<uint64_t>(4, in.left()), "a pattern's colours");
            }
            return Decode(in, mode, table, document);
        }
    }
    throw FormatError{"The pattern \"" + id + "\" is not in the document."};
}

}  // namespace engine
