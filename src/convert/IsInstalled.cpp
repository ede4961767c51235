/*
 * Tells whether the application object can be created by creating it and then asking it to quit,
 * so the test leaves no server running; a factory that raises and one that gives none both count
 * as not installed.
 */
#include "IsInstalled.h"

#include "Automation.h"
#include "Failure.h"
#include "platform/Prompts.h"

namespace jopalite {

// Returns false only after telling the user; a true answer means creation worked, whatever became
// of the quit.
bool IsPhotoshopInstalled(AutomationFactory& factory, Prompts& prompts, const QString& appTitle) {
    // Every failing statement here is passed over; only the window's closing
    // goes through, since it ends the program.
    std::unique_ptr<AutomationObject> application;
    try {
        application = factory.CreateObject(QStringLiteral("Photoshop.Application"));
    } catch (const ProgramEnding&) {
        throw;
    } catch (...) {
        application.reset();
    }
    if (!application) {
        prompts.message(
            QStringLiteral("Photoshop is not installed on this computer. You need to have it "
                           "installed to use this software without error. Unfortunately due to "
                           "changes made by Adobe, this software does not work with Photoshop CC"),
            appTitle, Prompts::Icon::None);
        return false;
    }
    try {
        // A failing quit is ignored, since the object was made, which is all the answer needs.
        application->call(QStringLiteral("quit"));
    } catch (const ProgramEnding&) {
        throw;
    } catch (...) {
    }
    return true;
}

}  // namespace jopalite
