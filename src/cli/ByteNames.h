// Paths are bytes on Linux, and a name need not be UTF-8 (a file copied
// from an old archive, a camera's folder). The command line's paths reach
// QString only for parsing and display: each byte that is not part of valid
// UTF-8 becomes a lone surrogate U+DC80..U+DCFF, which no valid UTF-8 can
// produce, so that the bytes come back exactly.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace jopalite::cli {

QString FromBytes(std::string_view bytes);
std::string ToBytes(const QString& text);

// True when the bytes are valid UTF-8, and so need no second spelling.
bool IsUtf8(std::string_view bytes);

// The path as text a person can read and JSON can carry: invalid bytes as
// U+FFFD.
QString Readable(std::string_view bytes);

// Makes the folder and the missing ones above it, as mkdir -p does; false
// with errno set when one cannot be made.
bool MakeFolders(const std::string& path);

}  // namespace jopalite::cli
