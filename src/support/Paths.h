// Small path and file helpers used throughout the program. "/" is the only
// separator. The tests among them never raise: a failure is a false answer.
#pragma once

#include <QString>

namespace jopalite {

class EventPump;

// The desktop folder followed by "/". Raises StepFailure (invalid procedure
// call) when the platform knows no desktop folder.
QString GetDesktopFolder();

// True when the path exists, a folder included.
bool FileExists(const QString& path);

// The name without its last extension; a leading dot is not an extension.
QString RemoveExtension(const QString& fileName);

// The part after the last "/" (empty when the path ends with one).
QString GetFileName(const QString& path);

// True when the path is an existing folder.
bool FolderExists(const QString& path);

// Lets pending events run, then removes whatever file is at the path, a
// read-only one too. Never raises, never removes a folder.
void DeleteFileForced(const QString& path, EventPump& pump);

// Joins a folder and a name with one separator; a root already ends in its own.
QString JoinPath(const QString& folder, const QString& name);

// A folder path without its trailing separator, as the file system takes it;
// the root keeps its own.
QString WithoutTrailingSeparator(const QString& folder);

// True for the root folder, the one folder that keeps its trailing separator.
bool IsRootFolder(const QString& folder);

// Collapses doubled separators in one left-to-right pass. A path that begins
// with two or more separators is a network path and keeps exactly two.
QString CollapseDoubleBackslashes(const QString& path);

}  // namespace jopalite
