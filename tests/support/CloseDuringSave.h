// Closes the window the moment a save begins (its temporary file appears in
// the output folder), as a user would in the middle of a long conversion.
#pragma once

#include "Form1.h"

#include <signal.h>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <functional>

namespace jopalite::testing {

struct ClosedDuringSave {
    bool closed = false;
    qint64 helper = 0;         // the helper program's process id when the window closed
    qint64 closeToReturn = 0;  // milliseconds from the close until the click returned
};

// Starts a run on the shown window and closes it once the save begins;
// helperProcess names the helper program doing the save, which is stopped
// first when stopHelper is set.
inline ClosedDuringSave CloseWhenTheSaveBegins(Form1& form, const QString& outFolder,
                                               const std::function<qint64()>& helperProcess,
                                               bool stopHelper) {
    ClosedDuringSave result;
    QElapsedTimer sinceClose;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (result.closed || QDir(outFolder).entryList(QDir::Files | QDir::Hidden).isEmpty()) {
            return;
        }
        result.helper = helperProcess();
        if (stopHelper) {
            ::kill(pid_t(result.helper), SIGSTOP);
        }
        result.closed = true;
        sinceClose.start();
        form.close();
    });
    watch.start(0);
    form.PushButton2->click();
    watch.stop();
    result.closeToReturn = result.closed ? sinceClose.elapsed() : 0;
    return result;
}

}  // namespace jopalite::testing
