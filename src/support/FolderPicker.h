// The folder picker: the platform's folder dialog, opened on a start folder.
#pragma once

#include <QString>

namespace jopalite {

class Prompts;

inline constexpr char kFolderPrompt[] = "Please select folder:";

// Asks for a folder with the prompt, starting at startFolder (selected in its
// parent). The chosen folder, without a trailing separator unless it is the
// root, or the empty text when cancelled.
QString BrowseForFolder(Prompts& prompts, const QString& prompt, const QString& startFolder);

}  // namespace jopalite
