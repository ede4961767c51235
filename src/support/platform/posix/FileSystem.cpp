// POSIX implementation of the file-system services.
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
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

}  // namespace jopalite
