#include "platform/posix/DesktopShell.h"

#include <QDesktopServices>
#include <QTime>

namespace jopalite {

void DesktopShell::open(const QUrl& url) {
    // No browser or file manager answering is no failure of ours.
    QDesktopServices::openUrl(url);
}

TimeSeededRandom::TimeSeededRandom()
    : generator_(
          static_cast<std::mt19937::result_type>(QTime::currentTime().msecsSinceStartOfDay())) {}

int TimeSeededRandom::oneToHundred() {
    std::uniform_int_distribution<int> draw(1, 100);
    return draw(generator_);
}

}  // namespace jopalite
