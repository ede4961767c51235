#include "platform/qt/DesktopShell.h"

#include <QDesktopServices>

namespace jopalite {

void DesktopShell::open(const QUrl& url) {
    // No browser or file manager answering is no failure of ours.
    QDesktopServices::openUrl(url);
}

}  // namespace jopalite
