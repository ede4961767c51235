// What a person or another machine would answer, scripted for the tests:
// prompts, the browser and the random draw. Files and settings stay real.
#pragma once

#include "Automation.h"
#include "Failure.h"
#include "Form1.h"
#include "Settings.h"
#include "WorkerImageLibrary.h"
#include "platform/Prompts.h"
#include "platform/RandomDraw.h"
#include "platform/Shell.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QtWidgets>
#include <deque>
#include <functional>
#include <memory>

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

// A window with scripted services, a settings file and a program folder of
// its own in a temporary folder.
class TestWindow {
public:
    TestWindow() : TestWindow(QString()) {}
    explicit TestWindow(const QString& programFolder)
        : settings(dir.filePath(QStringLiteral("settings.ini"))),
          programFolderPath(programFolder.isEmpty() ? dir.path() : programFolder) {
        // A program folder always has its samples folder, empty here.
        QDir(dir.path()).mkpath(QStringLiteral("Samples"));
    }

    Form1& make() {
        form = std::make_unique<Form1>(
            Services{prompts, shell, settings, draw, programFolderPath, automation,
                     [this](EventPump& pump) -> std::unique_ptr<ImageLibrary> {
                         auto library = std::make_unique<WorkerImageLibrary>(
                             WorkerProgram(), imageLibraryName, pump, callTimeoutMs);
                         imageLibrary = library.get();
                         return library;
                     }});
        return *form;
    }

    // The worker built beside the program.
    static QString WorkerProgram() {
        return qEnvironmentVariable("JOPALITE_BIN_DIR") + QStringLiteral("/jopalite-il-worker");
    }
    Form1& load() {
        make().Form_Load();
        return *form;
    }

    QTemporaryDir dir;
    ScriptedPrompts prompts;
    RecordingShell shell;
    FixedDraw draw;
    NoAutomationServers automation;
    QString imageLibraryName = QStringLiteral("libIL.so.1");
    int callTimeoutMs = 120000;
    // The library the window made, once it made one.
    WorkerImageLibrary* imageLibrary = nullptr;
    IniSettingsStore settings;
    QString programFolderPath;
    std::unique_ptr<Form1> form;
};

}  // namespace jopalite::testing
