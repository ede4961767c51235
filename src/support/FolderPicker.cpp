#include "FolderPicker.h"

#include "platform/Prompts.h"

namespace jopalite {

QString BrowseForFolder(Prompts& prompts, const QString& prompt, const QString& startFolder) {
    return prompts.pickFolder(prompt, startFolder);
}

}  // namespace jopalite
