// Late-bound automation objects, created by their program identifier.
#pragma once

#include <QString>
#include <memory>

namespace jopalite {

class AutomationObject {
public:
    virtual ~AutomationObject() = default;
};

class AutomationFactory {
public:
    virtual ~AutomationFactory() = default;
    // The object registered for the identifier, or none when no server is.
    virtual std::unique_ptr<AutomationObject> CreateObject(const QString& progId) = 0;
};

}  // namespace jopalite
