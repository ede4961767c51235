#include "Plan.h"

#include "ByteNames.h"
#include "TemporaryFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <vector>

namespace jopalite::cli {

namespace {

using Identities = std::set<std::pair<uint64_t, uint64_t>>;

bool HasExtension(std::string_view name, const QStringList& extensions) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const QString ext = FromBytes(name.substr(dot + 1));
    return std::any_of(extensions.begin(), extensions.end(), [&](const QString& wanted) {
        return ext.compare(wanted, Qt::CaseInsensitive) == 0;
    });
}

// The folder part of a relative path without "..", for --keep-tree.
std::string TreeOfFile(const std::string& path) {
    if (path.empty() || path[0] == '/') {
        return {};
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    std::string folder;
    size_t at = 0;
    while (at <= slash) {
        const size_t end = path.find('/', at);
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            return {};
        }
        if (!part.empty() && part != ".") {
            folder += part + '/';
        }
        at = end + 1;
    }
    return folder;
}

void Identify(Item& item, const struct stat& info) {
    item.device = uint64_t(info.st_dev);
    item.inode = uint64_t(info.st_ino);
    item.identified = true;
}

void AddUnreadable(Items& items, std::string folder, int error) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    Item& item = items.emplace_back();
    item.source = std::move(folder);
    item.plan = Item::Plan::Fail;
    item.why = Item::Why::Unreadable;
    item.error = error;
}

// A folder met during the walk, and the sub-folder its JPEGs go to.
struct Pending {
    std::string path;  // ending in "/"
    std::string tree;
};

// Every file of the folder tree with one of the extensions, by the bytes of
// its name, whatever they are: the same files the window takes from a folder
// (names beginning with "~" or "." are left out, every sub-folder is entered
// once, a link to one too), but a folder that cannot be read is an item
// that fails, as find(1) tells it, not a silent gap. Level by level, and in
// each level the folders themselves before the links to them, so that a
// folder keeps its own path under --keep-tree.
//
// False when the folder, walked for the first time, held no document: a
// folder named twice (as "dir" and "$PWD/dir") was told of the first time.
bool AddFolder(const std::string& root, const Options& options, Identities& walked, Items& items) {
    const size_t before = items.size();
    const std::string top = root.back() == '/' ? root : root + '/';
    bool again = false;
    std::vector<Pending> level{{top, std::string()}};
    while (!level.empty()) {
        std::vector<Pending> folders;
        std::vector<Pending> links;
        for (const Pending& folder : level) {
            const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat info {};
            if (fd < 0 || ::fstat(fd, &info) != 0) {
                AddUnreadable(items, folder.path, errno);
                if (fd >= 0) {
                    ::close(fd);
                }
                continue;
            }
            if (!walked.insert({uint64_t(info.st_dev), uint64_t(info.st_ino)}).second) {
                again = again || folder.path == top;
                ::close(fd);
                continue;
            }
            DIR* listing = ::fdopendir(fd);
            if (listing == nullptr) {
                AddUnreadable(items, folder.path, errno);
                ::close(fd);
                continue;
            }
            for (;;) {
                errno = 0;
                const dirent* entry = ::readdir(listing);
                if (entry == nullptr) {
                    if (errno != 0) {
                        AddUnreadable(items, folder.path, errno);
                    }
                    break;
                }
                const std::string_view name(entry->d_name);
                if (name == "." || name == "..") {
                    continue;
                }
                bool isFolder = entry->d_type == DT_DIR;
                bool isFile = entry->d_type == DT_REG;
                const bool link = entry->d_type == DT_LNK;
                struct stat target {};
                if (!isFolder && !isFile) {
                    // A link, or a kind the listing did not say: what it leads to.
                    if (::fstatat(fd, entry->d_name, &target, 0) != 0) {
                        continue;
                    }
                    isFolder = S_ISDIR(target.st_mode);
                    isFile = S_ISREG(target.st_mode);
                }
                if (isFolder) {
                    (link ? links : folders)
                        .push_back({folder.path + std::string(name) + '/',
                                    options.keepTree ? folder.tree + std::string(name) + '/'
                                                     : std::string()});
                    continue;
                }
                if (!isFile || name[0] == '~' || name[0] == '.' ||
                    !HasExtension(name, options.extensions)) {
                    continue;
                }
                Item& item = items.emplace_back();
                item.source.reserve(folder.path.size() + name.size());
                item.source.append(folder.path).append(name);
                item.target = folder.tree;
                if (entry->d_type == DT_REG) {
                    item.device = uint64_t(info.st_dev);
                    item.inode = uint64_t(entry->d_ino);
                    item.identified = true;
                } else {
                    Identify(item, target);
                }
            }
            ::closedir(listing);
        }
        folders.insert(folders.end(), std::make_move_iterator(links.begin()),
                       std::make_move_iterator(links.end()));
        level = std::move(folders);
    }
    return again || items.size() > before;
}

// Adds the source; false when it is a folder that held no document.
bool AddSource(const std::string& source, const Options& options, Identities& walked,
               Items& items) {
    struct stat info {};
    const bool known = ::stat(source.c_str(), &info) == 0;
    if (known && S_ISDIR(info.st_mode)) {
        return AddFolder(source, options, walked, items);
    }
    // Anything else goes to a worker, whose engine names what is wrong with it.
    Item& item = items.emplace_back();
    item.source = source;
    item.target = options.keepTree ? TreeOfFile(item.source) : std::string();
    if (known) {
        Identify(item, info);
    }
    return true;
}

void TellEmpty(const std::string& source, const Options& options) {
    QStringList extensions;
    for (const QString& ext : options.extensions) {
        extensions.append(QLatin1Char('.') + ext);
    }
    const QString list = extensions.size() == 1
                             ? extensions[0]
                             : extensions.mid(0, extensions.size() - 1).join(QStringLiteral(", ")) +
                                   QStringLiteral(" or ") + extensions.back();
    std::fprintf(stderr, "jopalite-convert: %s: no files ending in %s in it or its sub-folders\n",
                 source.c_str(), qPrintable(list));
}

// Appends the name of the JPEG: the source's name without its extension
// (or with it, keepExtension) and ".jpg".
void AppendJpegName(std::string& target, const std::string& source, bool keepExtension) {
    const size_t slash = source.rfind('/');
    const std::string_view name =
        std::string_view(source).substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.rfind('.');
    target.append(!keepExtension && dot != std::string::npos && dot > 0 ? name.substr(0, dot)
                                                                        : name);
    target.append(".jpg");
}

// Whether the folder's file system takes names that differ only in letter
// case for one (vfat, exFAT, CIFS shares, case-folding ext4 folders): a
// fresh file is looked up again by its name in upper case.
bool FoldsCase(const std::string& folder) {
    std::string probe;
    const int fd = tempfile::CreateBeside(folder + "probe", probe);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    std::string upper = probe;
    const size_t name = upper.rfind('/') + 1;
    std::transform(upper.begin() + long(name), upper.end(), upper.begin() + long(name),
                   [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); });
    struct stat original {};
    struct stat folded {};
    const bool folds = upper != probe && ::stat(probe.c_str(), &original) == 0 &&
                       ::stat(upper.c_str(), &folded) == 0 && original.st_ino == folded.st_ino &&
                       original.st_dev == folded.st_dev;
    ::unlink(probe.c_str());
    return folds;
}

// What two targets clash by where the file system folds case.
std::string FoldedCase(const std::string& target) {
    return ToBytes(FromBytes(target).toCaseFolded());
}

bool NotOlder(const struct stat& target, const struct stat& source) {
    return target.st_mtim.tv_sec != source.st_mtim.tv_sec
               ? target.st_mtim.tv_sec > source.st_mtim.tv_sec
               : target.st_mtim.tv_nsec >= source.st_mtim.tv_nsec;
}

// Whether the file begins and ends as a JPEG does: a target that a power
// cut left empty or cut short is converted again, not skipped for ever.
bool WholeJpeg(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    unsigned char head[2] = {};
    unsigned char tail[2] = {};
    const bool whole = ::fstat(fd, &info) == 0 && info.st_size >= 4 &&
                       ::pread(fd, head, 2, 0) == 2 &&
                       ::pread(fd, tail, 2, info.st_size - 2) == 2 && head[0] == 0xFF &&
                       head[1] == 0xD8 && tail[0] == 0xFF && tail[1] == 0xD9;
    ::close(fd);
    return whole;
}

}  // namespace

Items GatherSources(const Options& options) {
    Items items;
    Identities walked;
    for (const QString& named : options.sources) {
        const std::string source = ToBytes(named);
        if (!AddSource(source, options, walked, items)) {
            TellEmpty(source, options);
        }
    }
    if (options.sourcesFromInput) {
        const char end = options.nulSeparated ? '\0' : '\n';
        std::string line;
        bool named = false;
        while (std::getline(std::cin, line, end)) {
            if (!options.nulSeparated && !line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                named = true;
                if (!AddSource(line, options, walked, items)) {
                    TellEmpty(line, options);
                }
            }
        }
        if (!named) {
            std::fprintf(stderr, "jopalite-convert: standard input named no files\n");
        }
    }
    // Sorted by path; of one path named twice the first named stays.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.source < b.source; });
    items.erase(std::unique(items.begin(), items.end(),
                            [](const Item& a, const Item& b) { return a.source == b.source; }),
                items.end());
    // One file named two ways ("dir" and "$PWD/dir", "a.psd" and "./a.psd",
    // a hard link) is one source: the first path in sorted order.
    std::vector<std::pair<std::pair<uint64_t, uint64_t>, size_t>> identities;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].identified) {
            identities.push_back({{items[i].device, items[i].inode}, i});
        }
    }
    std::sort(identities.begin(), identities.end());
    std::vector<bool> again(items.size(), false);
    bool any = false;
    for (size_t i = 1; i < identities.size(); ++i) {
        if (identities[i].first == identities[i - 1].first) {
            again[identities[i].second] = true;
            any = true;
        }
    }
    identities = {};
    if (any) {
        Items kept;
        for (size_t i = 0; i < items.size(); ++i) {
            if (!again[i]) {
                kept.push_back(std::move(items[i]));
            }
        }
        items = std::move(kept);
    }
    items.shrink_to_fit();
    return items;
}

namespace {

// The part of the path after the last "/".
std::string_view NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
}

std::string_view FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return std::string_view(path).substr(0, slash == std::string::npos ? 0 : slash + 1);
}

// The extension of the name, letter case ignored ("" for none).
std::string ExtensionOf(const std::string& path) {
    const std::string_view name = NameOf(path);
    const size_t dot = name.rfind('.');
    std::string ext(dot == std::string_view::npos || dot == 0 ? std::string_view()
                                                              : name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
    return ext;
}

// What would keep two sources of one target apart, if an option can.
std::string WayOut(const Item& a, const Item& b, const Options& options) {
    const bool folders = !options.keepTree && FolderOf(a.source) != FolderOf(b.source);
    const bool extensions =
        !options.keepExtension && ExtensionOf(a.source) != ExtensionOf(b.source);
    if (folders && extensions) {
        return "; --keep-tree or --keep-extension keeps them apart";
    }
    if (folders) {
        return "; --keep-tree keeps sources of different folders apart";
    }
    if (extensions) {
        return "; --keep-extension keeps sources that differ in their extension apart";
    }
    return {};
}

}  // namespace

std::string PlanMessage(const Items& items, const Item& item, const Options& options) {
    switch (item.why) {
        case Item::Why::Clash:
            return "its target " + item.target + " is already the target of " +
                   items[item.earlier].source + WayOut(items[item.earlier], item, options);
        case Item::Why::Itself:
            return "its target is the source itself";
        case Item::Why::Unreadable:
            return "the folder cannot be read: " + std::string(std::strerror(item.error));
        case Item::Why::None:
            break;
    }
    return item.plan == Item::Plan::Skip ? "its target is at least as new as the source"
                                         : std::string();
}

void AssignTargets(Items& items, const Options& options, bool statSizes) {
    std::string folder = ToBytes(options.output);
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    const bool foldsCase = FoldsCase(folder);
    for (Item& item : items) {
        if (item.why == Item::Why::Unreadable) {
            continue;
        }
        std::string path;
        path.reserve(folder.size() + item.target.size() + item.source.size() + 4);
        path.append(folder).append(item.target);
        AppendJpegName(path, item.source, options.keepExtension);
        item.target = std::move(path);
    }
    // Clashes by the targets' hashes, sorted (16 bytes a source, where a
    // hash table would take three times that); equal hashes are compared
    // in full.
    auto hashOf = [&](const Item& item) {
        return foldsCase ? std::hash<std::string>()(FoldedCase(item.target))
                         : std::hash<std::string_view>()(item.target);
    };
    auto same = [&](const Item& a, const Item& b) {
        return foldsCase ? FoldedCase(a.target) == FoldedCase(b.target) : a.target == b.target;
    };
    std::vector<std::pair<size_t, uint32_t>> hashes;
    hashes.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].why != Item::Why::Unreadable) {
            hashes.emplace_back(hashOf(items[i]), uint32_t(i));
        }
    }
    std::sort(hashes.begin(), hashes.end());
    for (size_t run = 0; run < hashes.size();) {
        size_t end = run + 1;
        while (end < hashes.size() && hashes[end].first == hashes[run].first) {
            ++end;
        }
        for (size_t later = run + 1; later < end; ++later) {
            Item& item = items[hashes[later].second];
            for (size_t first = run; first < later; ++first) {
                const Item& other = items[hashes[first].second];
                if (other.why != Item::Why::Clash && same(other, item)) {
                    item.plan = Item::Plan::Fail;
                    item.why = Item::Why::Clash;
                    item.earlier = hashes[first].second;
                    break;
                }
            }
        }
        run = end;
    }
    hashes = {};
    if (!statSizes && !options.skipExisting) {
        return;  // a dry run names its targets without looking at them
    }
    for (Item& item : items) {
        if (item.plan != Item::Plan::Convert) {
            continue;
        }
        struct stat source {};
        if (::stat(item.source.c_str(), &source) != 0) {
            continue;  // the worker tells why it cannot be read
        }
        item.size = uint64_t(source.st_size);
        struct stat target {};
        const bool exists = ::stat(item.target.c_str(), &target) == 0;
        // Never write over the source itself (a document named ".jpg").
        if (exists && target.st_ino == source.st_ino && target.st_dev == source.st_dev) {
            item.plan = Item::Plan::Fail;
            item.why = Item::Why::Itself;
            continue;
        }
        if (options.skipExisting && exists && S_ISREG(target.st_mode) && NotOlder(target, source) &&
            WholeJpeg(item.target)) {
            item.plan = Item::Plan::Skip;
        }
    }
}

}  // namespace jopalite::cli
