// What the batch procedures need from the main window.
#pragma once

#include "PointerState.h"

#include <QString>

namespace jopalite {

class EventPump;
class FileList;
class Prompts;
class RowCarrier;
class SettingsStore;
class Shell;

struct BatchContext {
    Prompts& prompts;
    Shell& shell;
    SettingsStore& settings;
    EventPump& pump;
    FileList& list;
    // The row a drag carries, forgotten when its row goes.
    RowCarrier& carrier;
    // The window-wide pointer state (the hourglass of the folder add).
    PointerControl& pointer;
    QString programFolder;
    QString appTitle;
};

}  // namespace jopalite
