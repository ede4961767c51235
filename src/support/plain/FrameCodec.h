// The frames Jopalite and its helper programs exchange over a pipe: a 4-byte
// little-endian length, then that many bytes of payload. Header-only and
// without Qt, so that every helper program can include it alone.
//
// While a helper works on a long call it sends progress notes before its
// answer: frames whose length word has its top bit set (kNoteFlag), so that
// the program tells them from any answer without knowing the helper's own
// protocol. A note's payload is the rows done and the rows in all (4 bytes
// each; both 0 when the helper cannot tell), then, from a helper that counts
// its work, the low 4 bytes of that count. A helper whose count stands still
// for a while, or that sends neither a note nor its answer, has hung; one
// that cannot count (its notes have 8 bytes) is alive while its notes come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace frames {

// No frame is longer: a longer length is a garbled stream, not a big frame.
constexpr uint32_t kMaxPayload = 1u << 20;
constexpr size_t kLengthBytes = 4;
constexpr uint32_t kNoteFlag = 0x80000000u;
constexpr size_t kNoteBytes = kLengthBytes + 12;

// A progress note as it goes over the pipe, built without allocating (a
// helper may be short of memory when it sends one); size is its length in
// bytes: kNoteBytes with the work count, 4 bytes fewer without.
inline size_t PutNote(char (&note)[kNoteBytes], uint32_t done, uint32_t total,
                      const uint64_t* work = nullptr) {
    const uint32_t payload = work != nullptr ? 12u : 8u;
    const uint32_t words[4] = {kNoteFlag | payload, done, total,
                               work != nullptr ? static_cast<uint32_t>(*work) : 0u};
    for (size_t w = 0; w < 4; ++w) {
        for (size_t b = 0; b < 4; ++b) {
            note[w * 4 + b] = static_cast<char>((words[w] >> (8 * b)) & 0xffu);
        }
    }
    return kLengthBytes + payload;
}

// Whether a note's payload shows the helper at work: its work count differs
// from the last one seen (kept in `last`), or it carries none.
inline bool NoteShowsWork(std::string_view payload, uint32_t& last) {
    if (payload.size() < 12) {
        return true;
    }
    uint32_t work = 0;
    for (size_t b = 0; b < 4; ++b) {
        work |= uint32_t(static_cast<unsigned char>(payload[8 + b])) << (8 * b);
    }
    const bool moved = work != last;
    last = work;
    return moved;
}

// The first `limit` characters of UTF-8 text, and "…" when there were more;
// a cut never splits a character.
inline std::string Shortened(std::string_view text, size_t limit) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(text[i]) & 0xc0u) != 0x80u;
        if (starts && characters++ == limit) {
            return std::string(text.substr(0, i)) + "\u2026";
        }
    }
    return std::string(text);
}

// An answer's message is at most this many characters, cut by the sender:
// a reason quoting a huge name still reaches the user as a reason, well
// inside a frame.
constexpr size_t kMaxMessageCharacters = 4000;

inline std::string AnswerMessage(std::string_view message) {
    return Shortened(message, kMaxMessageCharacters);
}

// Builds a payload field by field.
class Writer {
public:
    Writer& byte(uint8_t value) {
        payload_.push_back(static_cast<char>(value));
        return *this;
    }
    Writer& word(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            payload_.push_back(static_cast<char>((value >> shift) & 0xffu));
        }
        return *this;
    }
    // A length (4 bytes), then the bytes: text followed by more fields.
    Writer& string(std::string_view value) {
        word(static_cast<uint32_t>(value.size()));
        return text(value);
    }
    Writer& text(std::string_view value) {
        payload_.append(value.data(), value.size());
        return *this;
    }
    // The whole frame: the length, then the payload.
    std::string frame() const {
        std::string framed;
        framed.reserve(kLengthBytes + payload_.size());
        Writer length;
        length.word(static_cast<uint32_t>(payload_.size()));
        framed += length.payload_;
        framed += payload_;
        return framed;
    }

private:
    std::string payload_;
};

// Reads a payload field by field; a read past the end fails and leaves the
// reader failed.
class Reader {
public:
    explicit Reader(std::string_view payload) : rest_(payload) {}

    bool byte(uint8_t& value) {
        if (rest_.empty()) {
            return fail();
        }
        value = static_cast<uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return true;
    }
    bool word(uint32_t& value) {
        if (rest_.size() < 4) {
            return fail();
        }
        value = 0;
        for (int i = 3; i >= 0; --i) {
            value = value << 8 | static_cast<uint8_t>(rest_[static_cast<size_t>(i)]);
        }
        rest_.remove_prefix(4);
        return true;
    }
    // A field written by Writer::string.
    bool string(std::string_view& value) {
        uint32_t length = 0;
        if (!word(length) || rest_.size() < length) {
            return fail();
        }
        value = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return true;
    }
    // Everything left, as text.
    std::string_view rest() const { return rest_; }
    bool ok() const { return ok_; }

private:
    bool fail() {
        ok_ = false;
        return false;
    }
    std::string_view rest_;
    bool ok_ = true;
};

enum class Scan { Incomplete, Complete, Note, Garbled };

// Looks for one whole frame at the start of the bytes received so far. On
// Complete or Note, payload is the frame's payload and used the bytes it took.
inline Scan NextFrame(std::string_view received, std::string_view& payload, size_t& used) {
    if (received.size() < kLengthBytes) {
        return Scan::Incomplete;
    }
    uint32_t length = 0;
    Reader(received.substr(0, kLengthBytes)).word(length);
    const bool note = (length & kNoteFlag) != 0;
    length &= ~kNoteFlag;
    if (length > kMaxPayload) {
        return Scan::Garbled;
    }
    if (received.size() - kLengthBytes < length) {
        return Scan::Incomplete;
    }
    payload = received.substr(kLengthBytes, length);
    used = kLengthBytes + length;
    return note ? Scan::Note : Scan::Complete;
}

}  // namespace frames
