// The prompts as Qt's own message boxes and dialogs.
#pragma once

#include "platform/Prompts.h"

#include <QPointer>
#include <QWidget>

namespace jopalite {

class QtPrompts : public Prompts {
public:
    void setOwner(QWidget* owner) { owner_ = owner; }

    void message(const QString& text, const QString& title, Icon icon) override;
    bool askYesNo(const QString& text, const QString& title) override;
    QString input(const QString& prompt, const QString& title,
                  const QString& defaultAnswer) override;
    QStringList openFiles(const QString& title, const QString& filter) override;
    QString pickFolder(const QString& prompt, const QString& startFolder) override;

private:
    // The window a box belongs to once it shows; before that (start-up's
    // reports) a box has none, so the system centres it on the screen
    // instead of placing it at the hidden window's corner.
    QWidget* parent() const;

    QPointer<QWidget> owner_;
};

}  // namespace jopalite
