// The folder picker: the platform's folder dialog, opened on a start folder.
#pragma once

#include <QString>

namespace jopalite {

class Prompts;
class SettingsStore;

inline constexpr char kFolderPrompt[] = "Please select folder:";

// Asks for a folder with the prompt, starting at startFolder (selected in its
// parent). The chosen folder, without a trailing separator unless it is the
// root, or the empty text when cancelled.
QString BrowseForFolder(Prompts& prompts, const QString& prompt, const QString& startFolder);

// The step the folder add and the browse button share: reads the folder
// remembered under key (empty at first), then asks with "Please select
// folder:" starting there.
QString BrowseFromRememberedFolder(Prompts& prompts, const SettingsStore& settings,
                                   const QString& key);

}  // namespace jopalite
