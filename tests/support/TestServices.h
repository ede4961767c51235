// The real window with scripted services: what a person or another machine
// would answer is scripted; files, folders, settings and the worker stay real.
#pragma once

#include "Failure.h"
#include "Form1.h"
#include "ScriptedServices.h"
#include "ServerAutomation.h"
#include "Settings.h"
#include "WorkerImageLibrary.h"
#include "platform/qt/IniSettingsStore.h"

#include <QTemporaryDir>
#include <QtWidgets>
#include <memory>

namespace jopalite::testing {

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
            Services{prompts, shell, settings, draw, programFolderPath,
                     [this](EventPump& pump) { return makeAutomation(pump); },
                     [this](EventPump& pump) -> std::unique_ptr<ImageLibrary> {
                         auto library = std::make_unique<WorkerImageLibrary>(
                             WorkerProgram(), imageLibraryName, pump, callTimeoutMs, silenceMs);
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
    // The automation client reads its registrations from this file only,
    // which no test writes unless it registers a server.
    QString registrationFile() const { return dir.filePath(QStringLiteral("automation-servers")); }
    std::function<std::unique_ptr<AutomationFactory>(EventPump&)> makeAutomation =
        [this](EventPump& pump) -> std::unique_ptr<AutomationFactory> {
        auto client = std::make_unique<ServerAutomation>(QStringList{registrationFile()}, pump,
                                                         helloTimeoutMs, callTimeoutMs, silenceMs);
        automation = client.get();
        return client;
    };
    int helloTimeoutMs = 5000;
    // The client the window made, once it made one.
    ServerAutomation* automation = nullptr;
    QString imageLibraryName = QStringLiteral("libIL.so.1");
    int callTimeoutMs = 120000;
    int silenceMs = kSilenceLimitMs;
    // The library the window made, once it made one.
    WorkerImageLibrary* imageLibrary = nullptr;
    IniSettingsStore settings;
    QString programFolderPath;
    std::unique_ptr<Form1> form;
};

}  // namespace jopalite::testing
