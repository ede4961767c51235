// Jopalite: converts many Photoshop documents into JPEG images in one run.
#include "Main.h"
#include "BuildConfig.h"
#include "Form1.h"
#include "ServerAutomation.h"
#include "Settings.h"
#include "WorkerImageLibrary.h"
#include "platform/qt/DesktopShell.h"
#include "platform/qt/IniSettingsStore.h"
#include "platform/qt/QtPrompts.h"
#include "platform/qt/TimeSeededRandom.h"

#include <QApplication>

// The Qt application must exist before any widget, prompt or settings object below is created.
int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veldmark"));
    QApplication::setApplicationName(QString::fromLatin1(jopalite::kProductName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(jopalite::config::kDesktopId));

    jopalite::QtPrompts prompts;
    jopalite::DesktopShell shell;
    jopalite::IniSettingsStore settings;
    jopalite::TimeSeededRandom random;
    // Declared after the locals it names and before the window, so those locals outlive both; the
    // two factories build the automation and the image library later, for whatever event pump
    // their caller hands them.
    const jopalite::Services services{
        prompts,
        shell,
        settings,
        random,
        jopalite::ProgramFolder(),
        [](jopalite::EventPump& pump) -> std::unique_ptr<jopalite::AutomationFactory> {
            return std::make_unique<jopalite::ServerAutomation>(
                jopalite::ServerAutomation::DefaultRegistrationFiles(), pump);
        },
        [](jopalite::EventPump& pump) -> std::unique_ptr<jopalite::ImageLibrary> {
            // Names the worker program and libIL.so.1, the same library file the worker loads when
            // given none.
            return std::make_unique<jopalite::WorkerImageLibrary>(
                jopalite::WorkerImageLibrary::DefaultWorkerProgram(), QStringLiteral("libIL.so.1"),
                pump);
        }};

    jopalite::Form1 window(services);
    // The prompts get the window as their owner only once it exists, and before Form_Load runs.
    prompts.setOwner(&window);
    window.Form_Load();
    window.showCentred();
    return QApplication::exec();
}
