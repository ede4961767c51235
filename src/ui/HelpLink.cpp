/*
 * Builds the help page address from the configured host and opens it through the shell; the Help
 * handler runs that open as the one step of a trap named by its procedure tag, which reports a
 * failure through the prompts.
 */
#include "HelpLink.h"

#include "BuildConfig.h"
#include "ErrorTrap.h"
#include "ProcedureTags.h"
#include "platform/Shell.h"

namespace jopalite {

QUrl HelpPageAddress() {
    return QUrl(QStringLiteral("https://") + QString::fromUtf8(config::kHelpHost) +
                QStringLiteral("/jopalite/help/"));
}

void OpenHelpPage(Shell& shell) {
    shell.open(HelpPageAddress());
}

void PushButton7_Click(Shell& shell, Prompts& prompts) {
    Trap trap(QString::fromLatin1(tags::kPushButton7Click), prompts);
    trap.step(100, [&] { OpenHelpPage(shell); });
}

}  // namespace jopalite
