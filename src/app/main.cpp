// Jopalite: converts many Photoshop documents into JPEG images in one run.
#include "Main.h"
#include "Form1.h"
#include "Settings.h"
#include "platform/posix/DesktopShell.h"
#include "platform/posix/QtPrompts.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veldmark"));
    QApplication::setApplicationName(QString::fromLatin1(jopalite::kProductName));

    jopalite::QtPrompts prompts;
    jopalite::DesktopShell shell;
    jopalite::IniSettingsStore settings;
    jopalite::TimeSeededRandom random;
    // The services are declared before the window, so they are destroyed after it.
    const jopalite::Services services{prompts, shell, settings, random, jopalite::ProgramFolder()};

    jopalite::Form1 window(services);
    // This is set before Form_Load, so any prompt raised while loading already has the window as
    // its owner.
    prompts.setOwner(&window);
    // The load runs before the window is shown and before the event loop starts.
    window.Form_Load();
    window.showCentred();
    return QApplication::exec();
}
