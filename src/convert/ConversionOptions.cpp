/*
 * Keeps the conversion options in the settings store and on the window. RestoreOptions reads each
 * stored value back into its control at start-up, and the change and click handlers write a
 * control's value back as soon as it changes. Setting a control raises its change handler, so
 * restoring a value also stores it again; failures in those raised handlers are reported through
 * the context's RaisedHandlers against the step that set the control. The quality frame is enabled
 * only for the second method, and the folder button browses, remembers the folder and sets the
 * output text with a trailing slash.
 */
#include "ConversionOptions.h"

#include "ErrorTrap.h"
#include "FolderPicker.h"
#include "IsInstalled.h"
#include "Paths.h"
#include "ProcedureTags.h"
#include "Settings.h"

namespace jopalite {

namespace {

// Spells a choice the way the settings keep it, as the word True or False, which RestoreOptions
// passes through ToBoolean.
QString BooleanWord(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// Example: the wording "Output JPG image quality: " with 85 gives "Output JPG image quality: 85%";
// the raw slider value is shown, not the 1..10 quality the automation method sends.
QString QualityCaption(const QString& wording, int value) {
    return wording + QString::number(value) + QLatin1Char('%');
}

// Both option handlers store both choices and let the quality frame follow
// the method; with neither selected the frame keeps its state.
void StoreOptions(OptionsContext& context) {
    OptionsWindow& window = context.window;
    context.settings.Write(QLatin1String(keys::kOption1), BooleanWord(window.option1Selected()));
    context.settings.Write(QLatin1String(keys::kOption2), BooleanWord(window.option2Selected()));
    if (window.option1Selected()) {
        window.setFrame2Enabled(false);
    } else if (window.option2Selected()) {
        window.setFrame2Enabled(true);
    }
}

}  // namespace

// Restores in a fixed order: the folder (default the desktop), the first choice (default on), the
// second (default off), then the slider (default 85), and sets the frame state and caption itself.
void RestoreOptions(OptionsContext& context, Trap& startUp) {
    OptionsWindow& window = context.window;
    SettingsStore& settings = context.settings;
    // Setting a control raises its change handler; a failure there is the step's.
    auto restoring = [&](int line, auto&& body) { context.raised.step(startUp, line, body); };
    restoring(130, [&] {
        window.setOutputFolderText(
            settings.Read(QLatin1String(keys::kOutputFolder), GetDesktopFolder()));
    });
    restoring(132, [&] {
        window.setOption1(ToBoolean(settings.Read(QLatin1String(keys::kOption1), 1)));
    });
    restoring(134, [&] {
        window.setOption2(ToBoolean(settings.Read(QLatin1String(keys::kOption2), 0)));
    });
    // The frame is set here as well, because a control set to the value it already has raises no
    // handler, so a stored choice equal to the control's current state would leave the frame
    // untouched.
    if (startUp.test(136, [&] { return window.option1Selected(); })) {
        startUp.step(138, [&] { window.setFrame2Enabled(false); });
    } else if (startUp.test(140, [&] { return window.option2Selected(); })) {
        startUp.step(142, [&] { window.setFrame2Enabled(true); });
    }
    restoring(144, [&] {
        window.setSliderValue(ToInteger32(settings.Read(QLatin1String(keys::kSlider1), 85)));
    });
    // Whatever caption a raised Slider1_Change wrote is replaced here with the start-up wording,
    // which stays until the slider next changes.
    startUp.step(146, [&] {
        window.setFrame2Caption(QualityCaption(
            QStringLiteral("Photoshop Output JPG Image Quality: "), window.sliderValue()));
    });
}

void Option1_Click(OptionsContext& context) {
    StoreOptions(context);
}

void Option2_Click(OptionsContext& context) {
    // The second choice is stored even when the server is missing; the run tests the installation
    // again before it converts anything.
    IsPhotoshopInstalled(context.automation, context.prompts, context.appTitle);
    StoreOptions(context);
}

void Slider1_Change(OptionsContext& context) {
    const int value = context.window.sliderValue();
    context.window.setFrame2Caption(
        QualityCaption(QStringLiteral("Output JPG image quality: "), value));
    // Kept as decimal text; RestoreOptions reads it back through ToInteger32.
    context.settings.Write(QLatin1String(keys::kSlider1), QString::number(value));
}

void Text1_Change(OptionsContext& context) {
    context.settings.Write(QLatin1String(keys::kOutputFolder), context.window.outputFolderText());
}

void PushButton6_Click(OptionsContext& context) {
    Trap trap(QString::fromLatin1(tags::kPushButton6Click), context.prompts);
    QString chosen;
    trap.step(100, [&] {
        chosen = BrowseFromRememberedFolder(context.prompts, context.settings,
                                            QLatin1String(keys::kLastFolderDot));
    });
    // An empty choice stores nothing and leaves the output text as it is.
    if (trap.test(102, [&] { return chosen.isEmpty(); })) {
        return;
    }
    bool endsWithSeparator = false;
    // The chosen folder is remembered under its own key for the next browse, apart from the output
    // folder key that Text1_Change writes.
    trap.step(104, [&] {
        context.settings.Write(QLatin1String(keys::kLastFolderDot), chosen);
        endsWithSeparator = chosen.endsWith(QLatin1Char('/'));
    });
    // Setting the text raises its change handler, which stores it.
    if (!endsWithSeparator) {
        context.raised.step(trap, 106,
                            [&] { context.window.setOutputFolderText(chosen + QLatin1Char('/')); });
    } else {
        context.raised.step(trap, 108, [&] { context.window.setOutputFolderText(chosen); });
    }
}

}  // namespace jopalite
