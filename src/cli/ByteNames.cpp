/*
 * Decoding walks the bytes one UTF-8 sequence at a time. For each byte that starts no valid
 * sequence, it writes either an escape surrogate or U+FFFD. ToBytes turns the escapes back into
 * their bytes and writes every other character as UTF-8.
 */
#include "ByteNames.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdint>

namespace jopalite::cli {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// The length of the valid UTF-8 sequence at the start of bytes, or 0; code
// receives its code point.
size_t ValidSequence(std::string_view bytes, char32_t& code) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(0);
    // A byte below 0x80 is a whole sequence on its own, so an invalid byte is always 0x80 or more.
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length = 0;
    char32_t value = 0;
    char32_t lowest = 0;
    // The lead's high bits give the length: 110xxxxx means two bytes, 1110xxxx three and 11110xxx
    // four; continuation bytes, and bytes from 0xF8 up, start nothing.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the input counts as invalid, and each of its bytes is
    // then escaped on its own.
    if (bytes.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        value = value << 6 | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode's last are not UTF-8.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    code = value;
    return length;
}

QString Decode(std::string_view bytes, bool escape) {
    QString text;
    text.reserve(qsizetype(bytes.size()));
    for (size_t at = 0; at < bytes.size();) {
        char32_t code = 0;
        const size_t length = ValidSequence(bytes.substr(at), code);
        if (length == 0) {
            // The invalid byte 0xC3 becomes U+DCC3 when escaping and U+FFFD otherwise; decoding
            // resumes at the next byte.
            text.append(escape ? QChar(char16_t(kEscapeBase + static_cast<uint8_t>(bytes[at])))
                               : QChar(QChar::ReplacementCharacter));
            ++at;
            continue;
        }
        // Code points past U+FFFF take a surrogate pair, e.g. U+1F600 becomes D83D DE00.
        if (code >= 0x10000) {
            text.append(QChar(QChar::highSurrogate(code)));
            text.append(QChar(QChar::lowSurrogate(code)));
        } else {
            text.append(QChar(char16_t(code)));
        }
        at += length;
    }
    return text;
}

}  // namespace

QString FromBytes(std::string_view bytes) {
    return Decode(bytes, true);
}

QString Readable(std::string_view bytes) {
    return Decode(bytes, false);
}

bool IsUtf8(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size();) {
        char32_t code = 0;
        const size_t length = ValidSequence(bytes.substr(at), code);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string ToBytes(const QString& text) {
    std::string bytes;
    bytes.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        char32_t code = unit;
        // Only a high surrogate followed by a low one is joined into one code point; anything else
        // is taken unit by unit.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            code = QChar::surrogateToUcs4(unit, text[++i].unicode());
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            bytes.push_back(static_cast<char>(unit - kEscapeBase));
            continue;
        }
        if (code < 0x80) {
            bytes.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            bytes.push_back(static_cast<char>(0xC0 | code >> 6));
            bytes.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            bytes.push_back(static_cast<char>(0xE0 | code >> 12));
            bytes.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(0xF0 | code >> 18));
            bytes.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return bytes;
}

bool MakeFolders(const std::string& path) {
    struct stat info {};
    // Each prefix that ends before a "/" is made in turn, and then the whole path: "/a/b" makes
    // "/a" and then "/a/b". Starting at 1 skips the empty prefix of an absolute path.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') {
            continue;
        }
        const std::string part = path.substr(0, at);
        // An existing prefix is accepted, but a plain file of that name also gives EEXIST, so the
        // final check below is needed.
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

}  // namespace jopalite::cli
