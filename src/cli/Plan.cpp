#include "Plan.h"

#include "EventPump.h"
#include "Failure.h"
#include "FolderScan.h"
#include "Paths.h"
#include "platform/Prompts.h"

#include <sys/stat.h>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <unordered_map>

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
void AddFolder(const QString& root, const Options& options, std::vector<Item>& items) {
    NoEvents pump;
    ErrorOutput prompts;
    const QString top = JoinPath(root, QString());
    QStringList folders{top};
    GetSubDirectories2016(folders, true, pump, prompts);
    for (const QString& folder : std::as_const(folders)) {
        std::vector<QString> names;
        try {
            names = ListFolderFiles(folder, QStringLiteral("*.*"));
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
            Item item;
            item.source = base.toStdString() + QFile::encodeName(name).toStdString();
            item.target = tree;
            items.push_back(std::move(item));
        }
    }
}

void AddSource(const QString& source, const Options& options, std::vector<Item>& items) {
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

// The name of the JPEG: the source's name without its extension, and ".jpg".
std::string JpegName(const std::string& source) {
    const size_t slash = source.rfind('/');
    std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name + ".jpg";
}

bool NotOlder(const struct stat& target, const struct stat& source) {
    return target.st_mtim.tv_sec != source.st_mtim.tv_sec
               ? target.st_mtim.tv_sec > source.st_mtim.tv_sec
               : target.st_mtim.tv_nsec >= source.st_mtim.tv_nsec;
}

}  // namespace

std::vector<Item> GatherSources(const Options& options) {
    std::vector<Item> items;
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

void AssignTargets(std::vector<Item>& items, const Options& options, bool statSizes) {
    std::string folder = QFile::encodeName(options.output).toStdString();
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    std::unordered_map<std::string_view, size_t> claimed;
    claimed.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        item.target = folder + item.target + JpegName(item.source);
        const auto [earlier, fresh] = claimed.emplace(item.target, i);
        if (!fresh) {
            item.plan = Item::Plan::Fail;
            item.message = "its target " + item.target + " is already the target of " +
                           items[earlier->second].source +
                           (options.keepTree ? std::string()
                                             : "; --keep-tree keeps sources of different "
                                               "folders apart");
            continue;
        }
        if (!statSizes && !options.skipExisting) {
            continue;
        }
        struct stat source {};
        if (::stat(item.source.c_str(), &source) != 0) {
            continue;  // the worker tells why it cannot be read
        }
        item.size = uint64_t(source.st_size);
        struct stat target {};
        if (options.skipExisting && ::stat(item.target.c_str(), &target) == 0 &&
            S_ISREG(target.st_mode) && NotOlder(target, source)) {
            item.plan = Item::Plan::Skip;
            item.message = "its target is at least as new as the source";
        }
    }
}

}  // namespace jopalite::cli
