// The conversion run: every row of the list converted in order into the
// output folder, with progress, and one summary message.
#pragma once

#include "PointerState.h"

#include <QString>
#include <QStringList>

namespace jopalite {

class AutomationFactory;
class OptionControls;
class EventPump;
class FileList;
class ImageLibrary;
class Prompts;

// The progress bar the run writes.
class RunWindow {
public:
    virtual ~RunWindow() = default;
    virtual void setProgress(double value) = 0;
    virtual void setProgressText(const QString& text) = 0;
};

struct RunContext {
    RunWindow& window;
    // The method, quality and output folder, read anew each time they are needed.
    const OptionControls& options;
    PointerControl& pointer;
    Prompts& prompts;
    EventPump& pump;
    FileList& list;
    ImageLibrary& library;
    AutomationFactory& automation;
    QString appTitle;
    // Set while a run is under way; a second click does nothing meanwhile.
    bool& busy;
};

// "Start Converting To JPG".
void PushButton2_Click(RunContext& context);

}  // namespace jopalite
