// What the batch procedures need from the main window.
#pragma once

#include "PointerState.h"

#include <QString>
#include <functional>

namespace jopalite {

class EventPump;
class FileList;
class Prompts;
class SettingsStore;
class Shell;

struct BatchContext {
    Prompts& prompts;
    Shell& shell;
    SettingsStore& settings;
    EventPump& pump;
    FileList& list;
    // Sets the window-wide pointer state (the hourglass of the folder add).
    std::function<void(PointerState)> setPointer;
    QString programFolder;
    QString appTitle;
};

}  // namespace jopalite
