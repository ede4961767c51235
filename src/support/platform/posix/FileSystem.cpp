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
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

namespace jopalite {

QByteArray NativePath(const QString& path) {
    return QFile::encodeName(path);
}

namespace {

// Which file an entry is, from what the system says of it.
FileIdentity IdentityFromStat(const struct stat& info) {
    return {static_cast<unsigned long long>(info.st_dev),
            static_cast<unsigned long long>(info.st_ino)};
}

}  // namespace

static QString NameOf(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

namespace {

// The attribute value from what the entry is (own) and what it leads to (target).
int AttributesOf(const struct stat& own, const struct stat& target, bool writable,
                 const QString& name) {
    int value = 0;
    if (S_ISLNK(own.st_mode)) {
        value |= kAttrReparsePoint;
    }
    if (S_ISDIR(target.st_mode)) {
        value |= kAttrDirectory;
    } else if (S_ISREG(target.st_mode)) {
        value |= kAttrArchive;
    }
    if (!writable) {
        value |= kAttrReadOnly;
    }
    if (name.startsWith(QLatin1Char('.'))) {
        value |= kAttrHidden;
    }
    return value;
}

}  // namespace

std::optional<int> GetAttr(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const QByteArray native = NativePath(path);
    struct stat linkInfo {};
    if (::lstat(native.constData(), &linkInfo) != 0) {
        return std::nullopt;
    }
    struct stat info = linkInfo;
    if (S_ISLNK(linkInfo.st_mode) && ::stat(native.constData(), &info) != 0) {
        info = linkInfo;  // a dangling link still has attributes of its own
    }
    return AttributesOf(linkInfo, info, ::access(native.constData(), W_OK) == 0, NameOf(path));
}

namespace {

std::optional<FolderStamp> StampOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    // The system keeps change times to a tick of a few milliseconds: a folder
    // changed that recently could change again within the same tick unseen,
    // so its stamp is not trusted.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - info.st_ctim.tv_sec < 2) {
        return std::nullopt;
    }
    return FolderStamp{
        static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
        static_cast<long long>(info.st_ctim.tv_sec), static_cast<long long>(info.st_ctim.tv_nsec)};
}

}  // namespace

FolderAttributes::FolderAttributes(const QString& folder, std::optional<FolderStamp> listed)
    : folder_(folder), listed_(listed) {}

void FolderAttributes::open() const {
    // Only on the first question: most folders of a scan hold no file asked about.
    if (opened_) {
        return;
    }
    opened_ = true;
    handle_ = ::open(NativePath(folder_).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Removing or renaming an entry changes the folder's change time.
    unchanged_ = handle_ >= 0 && listed_ && StampOf(handle_) == listed_;
}

FolderAttributes::~FolderAttributes() {
    if (handle_ >= 0) {
        ::close(handle_);
    }
}

std::optional<int> FolderAttributes::of(const QString& name) const {
    open();
    if (handle_ < 0) {
        return GetAttr(folder_ + QLatin1Char('/') + name);
    }
    const QByteArray native = NativePath(name);
    struct stat linkInfo {};
    if (name.isEmpty() ||
        ::fstatat(handle_, native.constData(), &linkInfo, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    struct stat info = linkInfo;
    if (S_ISLNK(linkInfo.st_mode) && ::fstatat(handle_, native.constData(), &info, 0) != 0) {
        info = linkInfo;
    }
    return AttributesOf(linkInfo, info, ::faccessat(handle_, native.constData(), W_OK, 0) == 0,
                        name);
}

bool FolderAttributes::exists(const QString& name) const {
    open();
    if (unchanged_) {
        return true;
    }
    if (handle_ < 0) {
        return GetAttr(folder_ + QLatin1Char('/') + name).has_value();
    }
    struct stat info {};
    return !name.isEmpty() &&
           ::fstatat(handle_, NativePath(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool PathExists(const QString& path) {
    struct stat info {};
    return !path.isEmpty() && ::stat(NativePath(path).constData(), &info) == 0;
}

bool IsFileEntry(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    // An entry we may not read still counts: it exists and can be stat-ed.
    // FIFOs, sockets and devices are no files: reading one may never end.
    struct stat info {};
    return ::stat(NativePath(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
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
    // A file's own mode never keeps it from being removed here; only its
    // folder's does, and that is not ours to change.
    return ::unlink(native.constData()) == 0;
}

std::optional<FileIdentity> IdentityOf(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(NativePath(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return IdentityFromStat(info);
}

std::optional<FileIdentity> DirectoryIdentity(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(NativePath(path).constData(), &info) != 0 ||
        !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return IdentityFromStat(info);
}

bool IsHiddenSystemFolder(const QString& path) {
    Q_UNUSED(path);
    return false;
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
// opened() sees the descriptor before any entry is read.
template <typename Visit, typename Opened>
void ForEachEntry(const QString& folder, Visit&& visit, Opened&& opened) {
    DIR* directory = ::opendir(NativePath(folder).constData());
    if (directory == nullptr) {
        ListingRefused(errno, folder);
    }
    const int fd = ::dirfd(directory);
    opened(fd);
    while (const dirent* entry = ::readdir(directory)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        visit(fd, name, entry->d_type);
    }
    ::closedir(directory);
}

template <typename Visit>
void ForEachEntry(const QString& folder, Visit&& visit) {
    ForEachEntry(folder, std::forward<Visit>(visit), [](int) {});
}

bool NameOrder(const QString& a, const QString& b) {
    const int order = a.compare(b, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a < b;
}

}  // namespace

namespace {

// A sub-folder entry (a folder, or a link to one), or nothing.
std::optional<SubFolder> SubFolderEntry(int fd, const char* name, unsigned char type) {
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstatat(fd, name, &info, 0) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    bool link = type == DT_LNK;
    struct stat own {};
    if (type == DT_UNKNOWN && ::fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
        link = S_ISLNK(own.st_mode);
    }
    return SubFolder{QFile::decodeName(name), IdentityFromStat(info), link};
}

// An entry that may be a file and that accept takes, or nothing.
std::optional<ListedEntry> FileEntry(const char* name, unsigned char type,
                                     const std::function<bool(const QString&)>& accept) {
    if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) {
        return std::nullopt;
    }
    // Plain ASCII reads the same in every file-name encoding, and most names
    // are plain ASCII: the codec is for the others.
    const size_t length = std::strlen(name);
    const bool ascii = std::all_of(name, name + length,
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const QString decoded =
        ascii ? QString::fromLatin1(name, qsizetype(length)) : QFile::decodeName(name);
    if (!accept(decoded)) {
        return std::nullopt;
    }
    // The name must lead back to the entry: one whose bytes are not
    // valid in the file-name encoding does not, and is left out.
    if (!ascii && std::strcmp(QFile::encodeName(decoded).constData(), name) != 0) {
        return std::nullopt;
    }
    return ListedEntry{decoded, type == DT_REG};
}

void SortFolders(std::vector<SubFolder>& folders) {
    std::sort(folders.begin(), folders.end(),
              [](const SubFolder& a, const SubFolder& b) { return NameOrder(a.name, b.name); });
}

void SortFiles(std::vector<ListedEntry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return NameOrder(a.name, b.name); });
}

}  // namespace

std::vector<SubFolder> ListSubFolders(const QString& folder) {
    std::vector<SubFolder> folders;
    ForEachEntry(folder, [&](int fd, const char* name, unsigned char type) {
        if (std::optional<SubFolder> sub = SubFolderEntry(fd, name, type)) {
            folders.push_back(std::move(*sub));
        }
    });
    SortFolders(folders);
    return folders;
}

std::vector<ListedEntry> ListFileEntries(const QString& folder,
                                         const std::function<bool(const QString&)>& accept,
                                         std::optional<FolderStamp>* stamp) {
    std::vector<ListedEntry> entries;
    bool searchable = false;
    auto opened = [&](int fd) {
        // Taken before any entry is read, so any later change shows.
        if (stamp != nullptr) {
            *stamp = StampOf(fd);
        }
        searchable = ::faccessat(fd, ".", X_OK, 0) == 0;
    };
    if (stamp != nullptr) {
        stamp->reset();
    }
    ForEachEntry(
        folder,
        [&](int, const char* name, unsigned char type) {
            if (!searchable) {
                return;
            }
            if (std::optional<ListedEntry> entry = FileEntry(name, type, accept)) {
                entries.push_back(std::move(*entry));
            }
        },
        opened);
    SortFiles(entries);
    return entries;
}

FolderListing ListFolder(const QString& folder, const std::function<bool(const QString&)>& accept) {
    FolderListing listing;
    bool searchable = false;
    ForEachEntry(
        folder,
        [&](int fd, const char* name, unsigned char type) {
            if (std::optional<SubFolder> sub = SubFolderEntry(fd, name, type)) {
                listing.folders.push_back(std::move(*sub));
            } else if (searchable) {
                if (std::optional<ListedEntry> entry = FileEntry(name, type, accept)) {
                    listing.files.push_back(std::move(*entry));
                }
            }
        },
        [&](int fd) { searchable = ::faccessat(fd, ".", X_OK, 0) == 0; });
    SortFolders(listing.folders);
    return listing;
}

}  // namespace jopalite
