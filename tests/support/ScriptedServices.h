// What a person or another machine would answer, scripted for the tests:
// prompts, the browser and the random draw.
#pragma once

#include "platform/Prompts.h"
#include "platform/RandomDraw.h"
#include "platform/Shell.h"

#include <QList>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>

namespace jopalite::testing {

struct ShownMessage {
    QString text;
    QString title;
    Prompts::Icon icon;
};

class ScriptedPrompts : public Prompts {
public:
    QList<ShownMessage> messages;
    QList<ShownMessage> questions;
    QStringList inputPrompts;
    QStringList inputDefaults;
    QStringList fileDialogTitles;
    QStringList fileDialogFilters;
    QStringList folderPrompts;
    QStringList folderStarts;

    std::deque<bool> yesNoAnswers;
    std::deque<QString> inputAnswers;
    std::deque<QStringList> fileAnswers;
    std::deque<QString> folderAnswers;
    // Runs while a message box would be open, before it is dismissed.
    std::function<void(const ShownMessage&)> whileMessageShows;

    void message(const QString& text, const QString& title, Icon icon) override {
        messages.append({text, title, icon});
        if (whileMessageShows) {
            whileMessageShows(messages.last());
        }
    }
    bool askYesNo(const QString& text, const QString& title) override {
        questions.append({text, title, Icon::None});
        return take(yesNoAnswers, false);
    }
    QString input(const QString& prompt, const QString& title,
                  const QString& defaultAnswer) override {
        inputPrompts.append(prompt);
        inputDefaults.append(defaultAnswer);
        Q_UNUSED(title);
        return take(inputAnswers, QString());
    }
    QStringList openFiles(const QString& title, const QString& filter) override {
        fileDialogTitles.append(title);
        fileDialogFilters.append(filter);
        return take(fileAnswers, QStringList());
    }
    QString pickFolder(const QString& prompt, const QString& startFolder) override {
        folderPrompts.append(prompt);
        folderStarts.append(startFolder);
        return take(folderAnswers, QString());
    }

    QList<ShownMessage> errorReports() const {
        QList<ShownMessage> reports;
        for (const ShownMessage& shown : messages) {
            if (shown.title == QLatin1String("Application Error")) {
                reports.append(shown);
            }
        }
        return reports;
    }

private:
    template <typename T>
    static T take(std::deque<T>& answers, T whenEmpty) {
        if (answers.empty()) {
            return whenEmpty;
        }
        T answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class RecordingShell : public Shell {
public:
    QList<QUrl> opened;
    void open(const QUrl& url) override { opened.append(url); }
};

class FixedDraw : public RandomDraw {
public:
    int value = 50;
    int oneToHundred() override { return value; }
};

}  // namespace jopalite::testing
