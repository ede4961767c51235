// Modal boxes and dialogs the program asks the user through. The window gets
// one at construction; tests hand in scripted answers.
#pragma once

#include <QString>
#include <QStringList>

namespace jopalite {

class Prompts {
public:
    enum class Icon { None, Warning };

    virtual ~Prompts() = default;

    // A message box with an OK button only.
    virtual void message(const QString& text, const QString& title, Icon icon) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool askYesNo(const QString& text, const QString& title) = 0;
    // An input box with OK and Cancel; Cancel answers the empty text.
    virtual QString input(const QString& prompt, const QString& title,
                          const QString& defaultAnswer) = 0;
    // The multi-select file-open dialog; the chosen paths in the dialog's order,
    // none when cancelled.
    virtual QStringList openFiles(const QString& title, const QString& filter) = 0;
    // The folder dialog opened on startFolder; the chosen folder or the empty text.
    virtual QString pickFolder(const QString& prompt, const QString& startFolder) = 0;
};

}  // namespace jopalite
