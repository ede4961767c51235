// Loaded into a real jopalite executable (LD_PRELOAD): waits for the main
// window, reports its title and closes it the way a user would. With
// JOPALITE_PROBE_OUTPUT set it first converts the samples with both methods
// into sub-folders of that folder, answering every message box and reporting
// its text and font, the way a user would press the buttons.
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

void Say(const QString& text) {
    std::printf("probe: %s\n", qPrintable(text));
    std::fflush(stdout);
}

QWidget* FindWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == QLatin1String("Jopalite")) {
            return window;
        }
    }
    return nullptr;
}

// Answers a visible message box: No to a question, OK to anything else.
bool AnswerMessageBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) {
            continue;
        }
        Say(QStringLiteral("message \"%1\"").arg(box->text().simplified()));
        // The font the box is drawn in, as the machine's fonts resolve it: the
        // window names its own, the boxes take the application's default.
        const QFontInfo font(box->font());
        Say(QStringLiteral("dialog font \"%1\" %2")
                .arg(font.family(), font.fixedPitch() ? QStringLiteral("fixed-pitch")
                                                      : QStringLiteral("proportional")));
        QAbstractButton* answer = box->button(QMessageBox::No);
        if (answer == nullptr) {
            answer = box->button(QMessageBox::Ok);
        }
        if (answer != nullptr) {
            answer->click();
        }
        return true;
    }
    return false;
}

// The steps of converting the samples with one method: each runs from the
// event loop, so a step that opens a message box or pumps events while it
// converts leaves the probe's timer free to answer and watch.
std::vector<std::function<void()>> ConversionSteps(QWidget* window, const QString& output) {
    auto click = [window](const char* name) {
        return [window, name] {
            auto* button = window->findChild<QAbstractButton*>(QLatin1String(name));
            if (button == nullptr) {
                Say(QStringLiteral("no control %1").arg(QLatin1String(name)));
                std::_Exit(4);
            }
            button->click();
        };
    };
    std::vector<std::function<void()>> steps;
    const struct {
        const char* option;
        const char* folder;
    } methods[] = {{"Option1", "image-library"}, {"Option2", "automation"}};
    for (const auto& method : methods) {
        const QString folder = output + QLatin1Char('/') + QLatin1String(method.folder);
        steps.emplace_back([window, folder, method] {
            QDir().mkpath(folder);
            window->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(folder);
            Say(QStringLiteral("method %1 into %2").arg(QLatin1String(method.option), folder));
        });
        steps.emplace_back(click(method.option));
        steps.emplace_back(click("PushButton4"));  // clear the list
        steps.emplace_back(click("PushButton5"));  // load the samples
        steps.emplace_back([window] {
            const QAbstractItemModel* rows =
                window->findChild<QTreeView*>(QStringLiteral("ListView1"))->model();
            for (int row = 0; row < rows->rowCount(); ++row) {
                Say(QStringLiteral("row %1").arg(rows->index(row, 0).data().toString()));
            }
        });
        steps.emplace_back(click("PushButton2"));  // start converting
    }
    return steps;
}

void Probe() {
    auto* timer = new QTimer(qApp);
    auto* ticks = new int(0);
    auto* steps = new std::vector<std::function<void()>>();
    auto* next = new std::size_t(0);
    auto* busy = new bool(false);
    auto* started = new bool(false);
    const QString output = qEnvironmentVariable("JOPALITE_PROBE_OUTPUT");
    QObject::connect(timer, &QTimer::timeout, qApp, [=] {
        if (AnswerMessageBox()) {
            return;
        }
        QWidget* window = FindWindow();
        if (window != nullptr && !*started) {
            *started = true;
            Say(QStringLiteral("found window \"%1\" %2x%3")
                    .arg(window->windowTitle())
                    .arg(window->width())
                    .arg(window->height()));
            if (!output.isEmpty()) {
                *steps = ConversionSteps(window, output);
            }
        }
        if (window != nullptr && !*busy) {
            if (*next == steps->size()) {
                timer->stop();
                window->close();
                return;
            }
            *busy = true;
            QTimer::singleShot(0, qApp, [=] {
                (*steps)[(*next)++]();
                *busy = false;
            });
            return;
        }
        if (!*started && ++*ticks > 400) {
            Say(QStringLiteral("no window titled Jopalite"));
            std::_Exit(3);
        }
    });
    timer->start(50);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Probe)
