/*
 * Gives no object for any identifier, so each installation test fails.
 */
#include "NoAutomationServers.h"

namespace jopalite {

std::unique_ptr<AutomationObject> NoAutomationServers::CreateObject(const QString& progId) {
    Q_UNUSED(progId);
    return nullptr;
}

}  // namespace jopalite
