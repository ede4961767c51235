// The conversion options: the method, the automation quality and the output
// folder. Each is stored the moment it changes and restored at start-up.
#pragma once

#include <QString>

namespace jopalite {

class AutomationFactory;
class Prompts;
class RaisedHandlers;
class SettingsStore;
class Trap;

// The option controls as the run reads them.
class OptionControls {
public:
    virtual ~OptionControls() = default;
    virtual QString outputFolderText() const = 0;
    virtual bool option1Selected() const = 0;
    virtual bool option2Selected() const = 0;
    virtual int sliderValue() const = 0;
};

// The option controls as the options set them. Setting a control to a new
// value raises its change handler, as a user's change does.
class OptionsWindow : public OptionControls {
public:
    virtual void setOutputFolderText(const QString& text) = 0;
    virtual void setOption1(bool selected) = 0;
    virtual void setOption2(bool selected) = 0;
    virtual void setSliderValue(int value) = 0;
    virtual void setFrame2Enabled(bool enabled) = 0;
    virtual void setFrame2Caption(const QString& caption) = 0;
};

struct OptionsContext {
    OptionsWindow& window;
    Prompts& prompts;
    SettingsStore& settings;
    AutomationFactory& automation;
    // Where the handlers that a trapped step raises report.
    RaisedHandlers& raised;
    QString appTitle;
};

// Start-up's restoring steps, lines 130 to 146 of its trap.
void RestoreOptions(OptionsContext& context, Trap& startUp);

void Option1_Click(OptionsContext& context);
// Runs the installation test first; its answer is not used here.
void Option2_Click(OptionsContext& context);
void Slider1_Change(OptionsContext& context);
// Stores the whole text after every change.
void Text1_Change(OptionsContext& context);
// "...": browses for the output folder.
void PushButton6_Click(OptionsContext& context);

}  // namespace jopalite
