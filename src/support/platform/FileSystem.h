// File-system services the path helpers and the folder scan are built on.
// Linux has no attribute bits, so the attribute values are derived from what
// the file system does know; see GetAttr.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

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

// True when the path is a regular file, or a link to one, that can be stat-ed.
bool IsFileEntry(const QString& path);

// Removes a file, a read-only one too (its own mode never prevents it here).
// Never removes a directory and changes no mode. True when the file is gone.
bool RemoveFileForced(const QString& path);

// Which file or directory an entry is, after following links.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};

std::optional<FileIdentity> IdentityOf(const QString& path);

// The identity of a directory (a link to one included); empty for anything else.
std::optional<FileIdentity> DirectoryIdentity(const QString& path);

// True for a folder that is both hidden and a system folder. Linux has no
// system folders, so no folder is one here.
bool IsHiddenSystemFolder(const QString& path);

// When a folder's entries last changed, as the system keeps it: a folder
// whose stamp is the same as at its listing has lost no entry since.
struct FolderStamp {
    FileIdentity folder;
    long long changedSeconds = -1;
    long long changedNanoseconds = 0;
    bool operator==(const FolderStamp& other) const {
        return folder == other.folder && changedSeconds == other.changedSeconds &&
               changedNanoseconds == other.changedNanoseconds;
    }
};

// The attributes of the entries of one folder just listed, read through a
// handle on the folder, so that each read looks up one name, not a path.
class FolderAttributes {
public:
    // The stamp the folder had when it was listed, if it is known.
    FolderAttributes(const QString& folder, std::optional<FolderStamp> listed);
    ~FolderAttributes();
    FolderAttributes(const FolderAttributes&) = delete;
    FolderAttributes& operator=(const FolderAttributes&) = delete;

    // As GetAttr of the folder's entry of that name.
    std::optional<int> of(const QString& name) const;
    // True when a listed entry is still there to be read. While the folder
    // has not changed since its listing, every listed entry is, and nothing
    // needs looking up.
    bool exists(const QString& name) const;

private:
    void open() const;

    QString folder_;
    std::optional<FolderStamp> listed_;
    mutable bool opened_ = false;
    mutable int handle_ = -1;
    mutable bool unchanged_ = false;
};

struct SubFolder {
    QString name;
    FileIdentity identity;
    // True when the entry is a link to the folder rather than the folder itself.
    bool link = false;
};

// The sub-folders of a folder (links to folders included), sorted by name
// ignoring case. A listing the system refuses raises StepFailure: 70 for
// permission denied, 76 for a folder that is not there.
std::vector<SubFolder> ListSubFolders(const QString& folder);

// An entry of a folder listing that may be a file.
struct ListedEntry {
    QString name;
    // True when the listing itself says the entry is a regular file; other
    // entries (links, or kinds the system did not say) need a look to tell.
    bool regular = false;
};

// The entries in a folder that accept() takes and that may be files (regular
// files, links and entries of unknown kind; never folders, FIFOs, sockets or
// devices), sorted by name ignoring case. A folder that can be listed but not
// searched gives none: nothing in it can be stat-ed. Names whose bytes are
// not valid in the file-name encoding are left out. The folder's stamp at the
// listing goes to stamp when one is given. Raises StepFailure like
// ListSubFolders when the folder cannot be listed.
std::vector<ListedEntry> ListFileEntries(const QString& folder,
                                         const std::function<bool(const QString&)>& accept,
                                         std::optional<FolderStamp>* stamp = nullptr);

// Both listings of a folder from one reading of it: its sub-folders as
// ListSubFolders gives them, and the entries ListFileEntries gives for
// accept but in listing order (for a caller that sorts them itself).
struct FolderListing {
    std::vector<SubFolder> folders;
    std::vector<ListedEntry> files;
};
FolderListing ListFolder(const QString& folder, const std::function<bool(const QString&)>& accept);

}  // namespace jopalite
