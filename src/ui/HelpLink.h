// The help page on the maker's web site.
#pragma once

#include <QUrl>

namespace jopalite {

class Prompts;
class Shell;

// "https://" + the help host + "/jopalite/help/".
QUrl HelpPageAddress();

// Opens the help page in the browser; a browser that does not answer is silent.
void OpenHelpPage(Shell& shell);

// "Help": OpenHelpPage as the one step of its trap.
void PushButton7_Click(Shell& shell, Prompts& prompts);

}  // namespace jopalite
