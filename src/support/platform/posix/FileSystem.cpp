// POSIX implementation of the file-system services.
#include "platform/FileSystem.h"

#include "Failure.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <cerrno>

namespace jopalite {

QByteArray NativePath(const QString& path) {
    return QFile::encodeName(path);
}

static QString NameOf(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

std::optional<int> GetAttr(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const QByteArray native = NativePath(path);
    struct stat linkInfo {};
    if (::lstat(native.constData(), &linkInfo) != 0) {
        return std::nullopt;
    }
    int value = 0;
    struct stat info = linkInfo;
    if (S_ISLNK(linkInfo.st_mode)) {
        value |= kAttrReparsePoint;
        if (::stat(native.constData(), &info) != 0) {
            info = linkInfo;  // a dangling link still has attributes of its own
        }
    }
    if (S_ISDIR(info.st_mode)) {
        value |= kAttrDirectory;
    } else if (S_ISREG(info.st_mode)) {
        value |= kAttrArchive;
    }
    if (::access(native.constData(), W_OK) != 0) {
        value |= kAttrReadOnly;
    }
    if (NameOf(path).startsWith(QLatin1Char('.'))) {
        value |= kAttrHidden;
    }
    return value;
}

bool PathExists(const QString& path) {
    struct stat info {};
    return !path.isEmpty() && ::stat(NativePath(path).constData(), &info) == 0;
}

bool IsFileEntry(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QByteArray native = NativePath(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return false;
    }
    // An entry we may not read still counts: it exists and was stat-ed.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        ::close(fd);
    }
    return true;
}

bool RemoveFileForced(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QByteArray native = NativePath(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        return false;
    }
    if (::unlink(native.constData()) == 0) {
        return true;
    }
    if (errno == EACCES || errno == EPERM) {
        ::chmod(native.constData(), info.st_mode | S_IWUSR);
        return ::unlink(native.constData()) == 0;
    }
    return false;
}

std::optional<FileIdentity> IdentityOf(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(NativePath(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<unsigned long long>(info.st_dev),
                        static_cast<unsigned long long>(info.st_ino)};
}

namespace {

[[noreturn]] void ListingRefused(int error, const QString& folder) {
    if (error == EACCES || error == EPERM) {
        throw StepFailure(kPermissionDenied, QStringLiteral("Permission denied: ") + folder);
    }
    if (error == ENOENT || error == ENOTDIR) {
        throw StepFailure(kPathNotFound, QStringLiteral("Path not found: ") + folder);
    }
    throw StepFailure(kPathFileAccessError, QStringLiteral("Path/File access error: ") + folder);
}

// Walks one folder's entries (without "." and ".."), handing each name with
// its type to visit(); the directory descriptor serves relative stats.
template <typename Visit>
void ForEachEntry(const QString& folder, Visit&& visit) {
    DIR* directory = ::opendir(NativePath(folder).constData());
    if (directory == nullptr) {
        ListingRefused(errno, folder);
    }
    const int fd = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        visit(fd, name, entry->d_type);
    }
    ::closedir(directory);
}

bool IsDirectoryAt(int fd, const char* name, unsigned char type) {
    if (type == DT_DIR) {
        return true;
    }
    if (type != DT_LNK && type != DT_UNKNOWN) {
        return false;
    }
    struct stat info {};
    return ::fstatat(fd, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

void SortIgnoringCase(std::vector<QString>& names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
}

}  // namespace

std::vector<QString> ListSubFolderNames(const QString& folder) {
    std::vector<QString> names;
    ForEachEntry(folder, [&](int fd, const char* name, unsigned char type) {
        if (IsDirectoryAt(fd, name, type)) {
            names.push_back(QFile::decodeName(name));
        }
    });
    SortIgnoringCase(names);
    return names;
}

std::vector<QString> ListFileNames(const QString& folder,
                                   const std::function<bool(const QString&)>& accept) {
    std::vector<QString> names;
    ForEachEntry(folder, [&](int fd, const char* name, unsigned char type) {
        if (type == DT_DIR) {
            return;
        }
        const QString decoded = QFile::decodeName(name);
        if (!accept(decoded)) {
            return;
        }
        // The name must lead back to the entry: one whose bytes are not valid
        // in the file-name encoding does not, and is left out.
        const QByteArray encoded = QFile::encodeName(decoded);
        struct stat info {};
        if (::fstatat(fd, encoded.constData(), &info, 0) == 0 && !S_ISDIR(info.st_mode)) {
            names.push_back(decoded);
        }
    });
    SortIgnoringCase(names);
    return names;
}

}  // namespace jopalite
