/*
 * Opens the platform's folder dialog through Prompts, and can start it from a folder remembered in
 * the settings store under a given key.
 */
#include "FolderPicker.h"

#include "platform/Prompts.h"
#include "platform/SettingsStore.h"

namespace jopalite {

QString BrowseForFolder(Prompts& prompts, const QString& prompt, const QString& startFolder) {
    return prompts.pickFolder(prompt, startFolder);
}

QString BrowseFromRememberedFolder(Prompts& prompts, const SettingsStore& settings,
                                   const QString& key) {
    // An unset key reads as empty text, which is then passed on as the start folder.
    const QString remembered = settings.Read(key, QString());
    return BrowseForFolder(prompts, QString::fromLatin1(kFolderPrompt), remembered);
}

}  // namespace jopalite
