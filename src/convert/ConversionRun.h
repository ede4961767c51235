// The conversion run: every row of the list converted in order into the
// output folder, with progress, and one summary message.
#pragma once

#include "PointerState.h"

#include <QString>
#include <QStringList>

namespace jopalite {

class AutomationFactory;
class EventPump;
class FileList;
class ImageLibrary;
class Prompts;

// The controls the run reads and writes.
class RunWindow {
public:
    virtual ~RunWindow() = default;
    virtual QString outputFolderText() const = 0;
    virtual bool option1Selected() const = 0;
    virtual bool option2Selected() const = 0;
    virtual int sliderValue() const = 0;
    virtual void setProgress(double value) = 0;
    virtual void setProgressText(const QString& text) = 0;
    virtual void setPointer(PointerState state) = 0;
};

struct RunContext {
    RunWindow& window;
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
