// Whether the automation server can be created.
#pragma once

#include <QString>

namespace jopalite {

class AutomationFactory;
class Prompts;

// Creates the application object to see that it can; tells the user when it cannot.
bool IsPhotoshopInstalled(AutomationFactory& factory, Prompts& prompts, const QString& appTitle);

}  // namespace jopalite
