#include "Plan.h"

#include "EventPump.h"
#include "Failure.h"
#include "FolderScan.h"
#include "Paths.h"
#include "TemporaryFile.h"
#include "platform/Prompts.h"

#include <sys/stat.h>
#include <QFile>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <iostream>
#include <vector>

namespace jopalite::cli {

namespace {

// The scan's services, without a window: nothing to pump, and what it would
// show in a box goes to standard error.
class NoEvents : public EventPump {
public:
    void processEvents() override {}
};

class ErrorOutput : public Prompts {
public:
    void message(const QString& text, const QString&, Icon) override {
        std::fprintf(stderr, "jopalite-convert: %s\n", qPrintable(text));
    }
    bool askYesNo(const QString&, const QString&) override { return false; }
    QString input(const QString&, const QString&, const QString&) override { return {}; }
    QStringList openFiles(const QString&, const QString&) override { return {}; }
    QString pickFolder(const QString&, const QString&) override { return {}; }
};

bool HasExtension(const QString& name, const QStringList& extensions) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return false;
    }
    const QStringView ext = QStringView(name).mid(dot + 1);
    return std::any_of(extensions.begin(), extensions.end(), [&](const QString& wanted) {
        return ext.compare(wanted, Qt::CaseInsensitive) == 0;
    });
}

// Appends a file name in the file system's encoding; plain ASCII, which
// most names are, is the same in every one and needs no codec.
void AppendEncodedName(std::string& path, const QString& name) {
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        for (const QChar c : name) {
            path.push_back(static_cast<char>(c.unicode()));
        }
        return;
    }
    const QByteArray encoded = QFile::encodeName(name);
    path.append(encoded.constData(), size_t(encoded.size()));
}

bool IsFolder(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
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

// Every file of the folder tree with one of the extensions: the window's
// scan of the sub-folders, then each folder's files, leaving out the names
// the window leaves out ("~" names and hidden files).
void AddFolder(const QString& root, const Options& options, Items& items) {
    NoEvents pump;
    ErrorOutput prompts;
    const QString top = JoinPath(root, QString());
    QStringList folders{top};
    const QString pattern = QStringLiteral("*.*");
    ScannedFiles scanned;
    GetSubDirectories2016(folders, true, pump, prompts, pattern, scanned);
    for (const QString& folder : std::as_const(folders)) {
        std::vector<QString> names;
        try {
            // Each folder's files as the scan read them; a folder it kept none
            // of is read now.
            const auto kept = scanned.find(folder);
            if (kept != scanned.end()) {
                names = std::move(kept.value());
                scanned.erase(kept);
            } else {
                names = ListFolderFiles(folder, pattern);
            }
        } catch (const StepFailure& failure) {
            std::fprintf(stderr, "jopalite-convert: %s: %s\n", qPrintable(folder),
                         qPrintable(failure.description()));
            continue;
        }
        const QByteArray base = QFile::encodeName(folder);
        const std::string tree = options.keepTree
                                     ? QFile::encodeName(folder.mid(top.size())).toStdString()
                                     : std::string();
        for (const QString& name : names) {
            if (name.startsWith(QLatin1Char('~')) || name.startsWith(QLatin1Char('.')) ||
                !HasExtension(name, options.extensions)) {
                continue;
            }
            Item& item = items.emplace_back();
            item.source.reserve(size_t(base.size() + name.size()));
            item.source.append(base.constData(), size_t(base.size()));
            AppendEncodedName(item.source, name);
            item.target = tree;
        }
    }
}

void AddSource(const QString& source, const Options& options, Items& items) {
    if (IsFolder(source)) {
        AddFolder(source, options, items);
        return;
    }
    // Anything else goes to a worker, whose engine names what is wrong with it.
    Item item;
    item.source = QFile::encodeName(source).toStdString();
    item.target = options.keepTree ? TreeOfFile(item.source) : std::string();
    items.push_back(std::move(item));
}

// Appends the name of the JPEG: the source's name without its extension,
// and ".jpg".
void AppendJpegName(std::string& target, const std::string& source) {
    const size_t slash = source.rfind('/');
    const std::string_view name =
        std::string_view(source).substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.rfind('.');
    target.append(dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name);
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
    return QFile::encodeName(QFile::decodeName(QByteArray::fromStdString(target)).toCaseFolded())
        .toStdString();
}

bool NotOlder(const struct stat& target, const struct stat& source) {
    return target.st_mtim.tv_sec != source.st_mtim.tv_sec
               ? target.st_mtim.tv_sec > source.st_mtim.tv_sec
               : target.st_mtim.tv_nsec >= source.st_mtim.tv_nsec;
}

}  // namespace

Items GatherSources(const Options& options) {
    Items items;
    for (const QString& source : options.sources) {
        AddSource(source, options, items);
    }
    if (options.sourcesFromInput) {
        const char end = options.nulSeparated ? '\0' : '\n';
        std::string line;
        while (std::getline(std::cin, line, end)) {
            if (!options.nulSeparated && !line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                AddSource(QFile::decodeName(QByteArray::fromStdString(line)), options, items);
            }
        }
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.source < b.source; });
    // The same path named twice is one source.
    items.erase(std::unique(items.begin(), items.end(),
                            [](const Item& a, const Item& b) { return a.source == b.source; }),
                items.end());
    items.shrink_to_fit();
    return items;
}

std::string PlanMessage(const Items& items, const Item& item, bool keepTree) {
    switch (item.why) {
        case Item::Why::Clash:
            return "its target " + item.target + " is already the target of " +
                   items[item.earlier].source +
                   (keepTree ? std::string()
                             : "; --keep-tree keeps sources of different folders apart");
        case Item::Why::Itself:
            return "its target is the source itself";
        case Item::Why::None:
            break;
    }
    return item.plan == Item::Plan::Skip ? "its target is at least as new as the source"
                                         : std::string();
}

void AssignTargets(Items& items, const Options& options, bool statSizes) {
    std::string folder = QFile::encodeName(options.output).toStdString();
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    const bool foldsCase = FoldsCase(folder);
    for (Item& item : items) {
        std::string path;
        path.reserve(folder.size() + item.target.size() + item.source.size());
        path.append(folder).append(item.target);
        AppendJpegName(path, item.source);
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
        hashes.emplace_back(hashOf(items[i]), uint32_t(i));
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
        if (options.skipExisting && exists && S_ISREG(target.st_mode) && NotOlder(target, source)) {
            item.plan = Item::Plan::Skip;
        }
    }
}

}  // namespace jopalite::cli
