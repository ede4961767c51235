#include "FolderScan.h"

#include "ErrorTrap.h"
#include "EventPump.h"
#include "Paths.h"
#include "ProcedureTags.h"
#include "Wildcard.h"
#include "platform/FileSystem.h"

#include <QFile>
#include <set>
#include <utility>

namespace jopalite {

namespace {

constexpr qsizetype kMaxPathBytes = 4096;
constexpr qsizetype kMaxNameBytes = 255;

using Visited = std::set<std::pair<unsigned long long, unsigned long long>>;

// Hidden system folders are never entered, unless they are a root.
bool Enterable(const QString& folder) {
    return IsRootFolder(folder) || !IsHiddenSystemFolder(folder);
}

// A sub-folder that passed the name tests, waiting to be entered.
struct Candidate {
    QString path;
    FileIdentity identity;
    bool link = false;
};

// What a scan keeps of each folder's files, when it keeps them.
struct FileKeeping {
    QString pattern;
    ScannedFiles& files;
};

// The names ListFolderFiles gives, from a listing already read.
std::vector<QString> RegularFiles(const QString& bare, std::vector<ListedEntry>& entries) {
    std::vector<QString> names;
    names.reserve(entries.size());
    for (ListedEntry& entry : entries) {
        // The listing already knows a regular file for one; the rest are looked at.
        if (entry.regular || FileExistsOnDisk(JoinPath(bare, entry.name))) {
            names.push_back(std::move(entry.name));
        }
    }
    return names;
}

// Returns how many folders it appended to folders.
qsizetype Scan(QStringList& folders, bool recurse, EventPump& pump, Prompts& prompts,
               Visited& visited, FileKeeping* keeping) {
    Trap trap(QString::fromLatin1(tags::kGetSubDirectories2016), prompts);
    std::vector<Candidate> candidates;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QString d = folders[i];
        std::optional<FileIdentity> identity;
        if (!trap.test(108, [&] {
                return (identity = DirectoryIdentity(WithoutTrailingSeparator(d))).has_value();
            })) {
            continue;
        }
        if (!trap.test(110, [&] { return QFile::encodeName(d).size() < kMaxPathBytes; })) {
            continue;
        }
        trap.step(112, [&] {
            if (identity) {
                visited.insert({identity->device, identity->inode});
            }
        });
        trap.step(114, [&] { pump.processEvents(); });
        if (!trap.test(116, [&] { return Enterable(WithoutTrailingSeparator(d)); })) {
            continue;
        }
        std::vector<SubFolder> subFolders;
        try {
            const QString bare = WithoutTrailingSeparator(d);
            if (keeping == nullptr) {
                subFolders = ListSubFolders(bare);
            } else {
                FolderListing listing = ListFolder(bare, [keeping](const QString& name) {
                    return MatchesWildcard(name, keeping->pattern);
                });
                subFolders = std::move(listing.folders);
                keeping->files.insert(d, RegularFiles(bare, listing.files));
            }
        } catch (const StepFailure& refused) {
            // A folder we may not list, or one that has gone, leaves the scan
            // quietly together with its files.
            if (refused.number() == kPermissionDenied || refused.number() == kPathNotFound) {
                const qsizetype at = folders.indexOf(d);
                if (at >= 0) {
                    folders.removeAt(at);
                    if (at <= i) {
                        --i;
                    }
                }
            }
            continue;
        }
        for (const SubFolder& sub : subFolders) {
            const QString& name = sub.name;
            trap.step(120, [&] { pump.processEvents(); });
            const bool usable = trap.test(124, [&] {
                return QFile::encodeName(name).size() <= kMaxNameBytes &&
                       !HasUnusualCharacters(name) && name != QLatin1String(".") &&
                       name != QLatin1String("..");
            });
            if (usable) {
                candidates.push_back({d + name + QLatin1Char('/'), sub.identity, sub.link});
            }
        }
    }
    // A directory met again through a link is not entered a second time. The
    // folders themselves claim their directories before the links of the same
    // level do, so a folder keeps its own path even when a link sorts first.
    std::vector<bool> entered(candidates.size(), false);
    for (const bool links : {false, true}) {
        for (size_t c = 0; c < candidates.size(); ++c) {
            if (candidates[c].link == links) {
                const FileIdentity& identity = candidates[c].identity;
                entered[c] = visited.insert({identity.device, identity.inode}).second;
            }
        }
    }
    QStringList found;
    for (size_t c = 0; c < candidates.size(); ++c) {
        if (entered[c]) {
            trap.step(132, [&] { found.append(candidates[c].path); });
        }
    }
    // The level below appends the folders beneath these after them, each
    // already looked at there as this level looks at its own here.
    qsizetype below = 0;
    if (recurse && !found.isEmpty()) {
        trap.step(150, [&] { below = Scan(found, true, pump, prompts, visited, keeping); });
    }
    const qsizetype ownLevel = found.size() - below;
    qsizetype appended = 0;
    for (qsizetype f = 0; f < found.size(); ++f) {
        const QString& v = found[f];
        if (f >= ownLevel) {
            trap.step(158, [&] {
                folders.append(v);
                ++appended;
            });
        } else if (trap.test(152, [&] {
                       return DirectoryIdentity(WithoutTrailingSeparator(v)).has_value();
                   })) {
            trap.step(154, [&] { pump.processEvents(); });
            if (trap.test(156, [&] { return Enterable(WithoutTrailingSeparator(v)); })) {
                trap.step(158, [&] {
                    folders.append(v);
                    ++appended;
                });
            }
        }
    }
    return appended;
}

}  // namespace

void GetSubDirectories2016(QStringList& folders, bool recurse, EventPump& pump, Prompts& prompts) {
    Visited visited;
    Scan(folders, recurse, pump, prompts, visited, nullptr);
}

void GetSubDirectories2016(QStringList& folders, bool recurse, EventPump& pump, Prompts& prompts,
                           const QString& pattern, ScannedFiles& files) {
    Visited visited;
    FileKeeping keeping{pattern, files};
    Scan(folders, recurse, pump, prompts, visited, &keeping);
}

std::vector<QString> ListFolderFiles(const QString& folder, const QString& pattern,
                                     std::optional<FolderStamp>* stamp) {
    const QString bare = WithoutTrailingSeparator(folder);
    std::vector<ListedEntry> entries = ListFileEntries(
        bare, [&pattern](const QString& name) { return MatchesWildcard(name, pattern); }, stamp);
    return RegularFiles(bare, entries);
}

bool FileExistsOnDisk(const QString& path) {
    return IsFileEntry(path);
}

bool HasUnusualCharacters(const QString& name) {
    for (const QChar c : name) {
        const char16_t code = c.unicode();
        if (code < 32 || (code >= 127 && code <= 159) || code == u'?' ||
            code == QChar::ReplacementCharacter) {
            return true;
        }
    }
    return false;
}

}  // namespace jopalite
