// What the readers of the layer section share: bounded big-endian reads
// from one block of the file, and the walk over blocks of additional layer
// information. Only the layers stage includes it.
#pragma once

#include "DocumentFile.h"
#include "PsdDocument.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace engine::records {

[[noreturn]] inline void Fail(const std::string& message) {
    throw FormatError{message};
}

constexpr uint32_t Key(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

inline uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Big-endian reads from one block of the file, never past the block's end.
class Cursor {
public:
    Cursor(const DocumentFile& file, uint64_t start, uint64_t end)
        : file_(file), position_(start), end_(end) {}

    uint64_t position() const { return position_; }
    uint64_t end() const { return end_; }
    uint64_t left() const { return end_ - position_; }

    void bytes(uint8_t* into, uint64_t count, const char* what) {
        if (count > left() || !file_.read(position_, into, size_t(count))) {
            Fail(std::string("The layer section ends inside ") + what + ".");
        }
        position_ += count;
    }
    std::vector<uint8_t> block(uint64_t count, const char* what) {
        if (count > left()) {
            Fail(std::string("The layer section ends inside ") + what + ".");
        }
        std::vector<uint8_t> data(static_cast<size_t>(count));
        bytes(data.data(), count, what);
        return data;
    }
    uint64_t number(int width, const char* what) {
        uint8_t raw[8];
        bytes(raw, uint64_t(width), what);
        uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            value = value << 8 | raw[i];
        }
        return value;
    }
    uint8_t u8(const char* what) { return static_cast<uint8_t>(number(1, what)); }
    uint16_t u16(const char* what) { return static_cast<uint16_t>(number(2, what)); }
    uint32_t u32(const char* what) { return static_cast<uint32_t>(number(4, what)); }
    int32_t i32(const char* what) { return static_cast<int32_t>(u32(what)); }
    void skip(uint64_t count, const char* what) {
        if (count > left()) {
            Fail(std::string("The layer section ends inside ") + what + ".");
        }
        position_ += count;
    }
    void seek(uint64_t offset) { position_ = std::min(offset, end_); }
    // A block inside this one, of the length just read.
    Cursor inner(uint64_t length, const char* what) {
        if (length > left()) {
            Fail(std::string("The length of ") + what + " reaches past its enclosing block.");
        }
        return Cursor(file_, position_, position_ + length);
    }

private:
    const DocumentFile& file_;
    uint64_t position_;
    uint64_t end_;
};

// The keys whose length PSB widens to 8 bytes. Adobe's description lists
// all but "cinf", which real PSB files also store with 8 bytes.
inline bool HasLongLength(uint32_t key) {
    switch (key) {
        case Key("LMsk"):
        case Key("Lr16"):
        case Key("Lr32"):
        case Key("Layr"):
        case Key("Mt16"):
        case Key("Mt32"):
        case Key("Mtrn"):
        case Key("Alph"):
        case Key("FMsk"):
        case Key("lnk2"):
        case Key("FEid"):
        case Key("FXid"):
        case Key("PxSD"):
        case Key("cinf"):
            return true;
        default:
            return false;
    }
}

// One block of additional layer information: its key and where its data lies.
struct InfoBlock {
    uint32_t key = 0;
    Cursor data;
};

// The blocks of additional information from the cursor to its end. Within a
// layer record real files count the padding to 4 bytes in the length; in
// the section's own list they do not, and the next block starts at the next
// multiple of 4; both are taken.
// Something else where a block should start ends a layer record's list with
// an error, the section's list (which the layers do not depend on) quietly.
template <typename Visit>
void ForEachInfoBlock(Cursor& in, bool psb, bool strict, Visit visit) {
    const uint64_t start = in.position();
    while (in.left() >= 12) {
        uint8_t head[8];
        in.bytes(head, 8, "additional layer information");
        if (std::memcmp(head, "8BIM", 4) != 0 && std::memcmp(head, "8B64", 4) != 0) {
            const uint64_t aligned = start + (in.position() - 8 - start + 3) / 4 * 4;
            if (aligned == in.position() - 8) {
                if (!strict) {
                    return;
                }
                Fail("A block of additional layer information has no valid signature.");
            }
            in.seek(aligned);
            continue;
        }
        const uint32_t key = Get32(head + 4);
        const uint64_t length =
            in.number(psb && HasLongLength(key) ? 8 : 4, "additional layer information");
        Cursor data = in.inner(length, "a block of additional layer information");
        in.skip(length, "additional layer information");
        visit(InfoBlock{key, data});
    }
}

// Text of the layer section's two encodings, as UTF-8. UTF-16 text ends at
// its first zero unit, which Photoshop writes after many names.
std::string Utf8OfUtf16(const uint8_t* units, size_t size);
std::string Utf8OfLatin1(const std::vector<uint8_t>& bytes);

}  // namespace engine::records
