// File-system services the path helpers and the folder scan are built on.
// Linux has no attribute bits, so the attribute values are derived from what
// the file system does know; see GetAttr.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace jopalite {

enum FileAttribute : int {
    kAttrReadOnly = 1,
    kAttrHidden = 2,
    kAttrSystem = 4,
    kAttrDirectory = 16,
    kAttrArchive = 32,
    kAttrReparsePoint = 1024,
};

// The path as the file system takes it.
QByteArray NativePath(const QString& path);

// The attribute value of a path: read-only when the user may not write it,
// hidden when its name begins with a dot, directory when it is one (after
// following a link), archive for a regular file, reparse point for a link.
// Empty when the path cannot be read at all.
std::optional<int> GetAttr(const QString& path);

// True when the path names anything the file system can stat.
bool PathExists(const QString& path);

// True when the path is an existing entry that is not a directory and can be
// opened, or at least stat-ed.
bool IsFileEntry(const QString& path);

// Removes a file; a read-only file is made writable first when removal needs it.
// Never removes a directory. True when the file is gone.
bool RemoveFileForced(const QString& path);

}  // namespace jopalite
