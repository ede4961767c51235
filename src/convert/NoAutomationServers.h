// The automation factory of a build without an automation server.
#pragma once

#include "Automation.h"

namespace jopalite {

// No automation server is registered with this build: every creation finds none.
class NoAutomationServers : public AutomationFactory {
public:
    std::unique_ptr<AutomationObject> CreateObject(const QString& progId) override;
};

}  // namespace jopalite
