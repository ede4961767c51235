#include "HelpLink.h"

#include "BuildConfig.h"
#include "platform/Shell.h"

namespace jopalite {

QUrl HelpPageAddress() {
    return QUrl(QStringLiteral("https://") + QString::fromUtf8(config::kHelpHost) +
                QStringLiteral("/jopalite/help/"));
}

void OpenHelpPage(Shell& shell) {
    shell.open(HelpPageAddress());
}

}  // namespace jopalite
