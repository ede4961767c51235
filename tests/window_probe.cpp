// Loaded into the real jopalite executable by the smoke test: waits for the
// main window, reports its title and closes it the way a user would.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

void Probe() {
    auto* timer = new QTimer(qApp);
    auto* ticks = new int(0);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, ticks] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->windowTitle() == QLatin1String("Jopalite")) {
                timer->stop();
                std::printf("probe: found window \"%s\" %dx%d\n", qPrintable(window->windowTitle()),
                            window->width(), window->height());
                std::fflush(stdout);
                window->close();
                return;
            }
        }
        if (++*ticks > 400) {
            std::printf("probe: no window titled Jopalite\n");
            std::fflush(stdout);
            std::_Exit(3);
        }
    });
    timer->start(50);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Probe)
