// The window as a user has it open, for the benchmarks that time the Start
// button's own code path: its helper programs start with the first run and
// serve the later ones.
#pragma once

#include "FileList.h"
#include "TestServices.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace jopalite::bench {

struct WindowRun {
    double ms = 0;
    double longestGap = 0;
    // "description (line N)" of each error report.
    QStringList reports;
    // The last plain message.
    QString summary;
};

class BenchWindow {
public:
    explicit BenchWindow(const QString& out) : form_(test_.load()) {
        // Our own automation server, as the build registers it.
        QFile registration(test_.registrationFile());
        if (registration.open(QIODevice::WriteOnly)) {
            registration.write("Photoshop.Application = " +
                               QFile::encodeName(qEnvironmentVariable("JOPALITE_BIN_DIR") +
                                                 "/jopalite-automation-server") +
                               '\n');
        }
        form_.show();
        // The first paint of a window (fonts, styles) is start-up's cost, not the run's.
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
        }
        form_.Text1->setText(out);
    }

    void chooseAutomation(bool automation) {
        (automation ? form_.Option2 : form_.Option1)->click();
        test_.prompts.messages.clear();
    }

    // Converts the files with the Start button. Watching the event loop
    // keeps the window's thread busy, so it is done only when asked for.
    WindowRun convert(const QStringList& files, bool watchEventLoop) {
        form_.fileList().Clear();
        for (const QString& file : files) {
            form_.fileList().Append(file);
        }
        test_.prompts.messages.clear();
        WindowRun run;
        QElapsedTimer sinceTick;
        QTimer ticker;
        bool running = false;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (running) {
                run.longestGap = std::max(run.longestGap, double(sinceTick.nsecsElapsed()) / 1e6);
            }
            sinceTick.restart();
        });
        if (watchEventLoop) {
            // A zero timer ticks on every pass of the event loop.
            ticker.start(0);
        }
        QElapsedTimer clock;
        clock.start();
        sinceTick.start();
        running = true;
        form_.PushButton2_Click();
        running = false;
        run.ms = double(clock.nsecsElapsed()) / 1e6;
        for (const testing::ShownMessage& shown : test_.prompts.messages) {
            if (shown.title == QLatin1String("Application Error")) {
                run.reports << shown.text.section(QLatin1Char('\r'), 0, 0) + " (line " +
                                   shown.text.section(QStringLiteral("at line "), 1)
                                       .section(QLatin1Char('\r'), 0, 0) +
                                   ")";
            } else {
                run.summary = shown.text;
            }
        }
        return run;
    }

private:
    testing::TestWindow test_;
    Form1& form_;
};

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace jopalite::bench
