// The folder scan: a folder list extended breadth-first with every sub-folder
// beneath it, and the files of one folder listed by wildcard pattern.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace jopalite {

class EventPump;
class Prompts;
struct FileIdentity;
struct FolderStamp;

// Extends folders (each ending in "/") in place with every qualifying folder
// beneath them, level by level. Sub-folders whose listing is refused drop out
// silently with their subtree; each directory is entered once, so a link back
// to an ancestor cannot make the scan run away. Other failures are reported
// under the scan's own tag and the scan goes on.
void GetSubDirectories2016(QStringList& folders, bool recurse, EventPump& pump, Prompts& prompts);

// The files of the folders a scan has read, kept from the reading that found
// their sub-folders, by folder (ending in "/"): the names ListFolderFiles
// would give for the pattern, in listing order, without a second reading of
// each folder.
using ScannedFiles = QHash<QString, std::vector<QString>>;

// The scan above, also keeping the files that match pattern in files.
void GetSubDirectories2016(QStringList& folders, bool recurse, EventPump& pump, Prompts& prompts,
                           const QString& pattern, ScannedFiles& files);

// The names of the files in folder that match pattern, hidden files included,
// in listing order. Raises StepFailure when the folder cannot be listed.
// When stamp is given, it receives the folder's stamp at the listing.
std::vector<QString> ListFolderFiles(const QString& folder, const QString& pattern,
                                     std::optional<FolderStamp>* stamp = nullptr);

// True for a regular file, or a link to one, that can be stat-ed.
bool FileExistsOnDisk(const QString& path);

// True for a name with a control character, a "?", or bytes that are not
// valid in the file-name encoding.
bool HasUnusualCharacters(const QString& name);

}  // namespace jopalite
