// Late-bound automation objects, created by their program identifier: a
// member is called, or a property put, by its name with typed arguments.
#pragma once

#include <QList>
#include <QString>
#include <memory>

namespace jopalite {

class AutomationObject;

// One argument or result of a late-bound call.
struct AutomationValue {
    enum class Type { Empty, String, Boolean, Integer16, Object };

    Type type = Type::Empty;
    QString text;
    bool flag = false;
    short number = 0;
    std::shared_ptr<AutomationObject> object;

    static AutomationValue String(const QString& text) {
        AutomationValue value;
        value.type = Type::String;
        value.text = text;
        return value;
    }
    static AutomationValue Boolean(bool flag) {
        AutomationValue value;
        value.type = Type::Boolean;
        value.flag = flag;
        return value;
    }
    static AutomationValue Integer16(short number) {
        AutomationValue value;
        value.type = Type::Integer16;
        value.number = number;
        return value;
    }
    static AutomationValue Object(std::shared_ptr<AutomationObject> object) {
        AutomationValue value;
        value.type = Type::Object;
        value.object = std::move(object);
        return value;
    }
};

class AutomationObject {
public:
    virtual ~AutomationObject() = default;
    // Calls a member by name; raises StepFailure when the call fails. A
    // scratch file, when given, is where the object may write a result before
    // it puts it in place; the caller removes it should it be left.
    virtual AutomationValue call(const QString& member,
                                 const QList<AutomationValue>& arguments = {},
                                 const QString& scratchFile = QString()) = 0;
    // Puts a property by name; raises StepFailure when it fails.
    virtual void put(const QString& property, const AutomationValue& value) = 0;
};

class AutomationFactory {
public:
    virtual ~AutomationFactory() = default;
    // The object registered for the identifier. Raises StepFailure, or gives
    // none, when no server makes it.
    virtual std::unique_ptr<AutomationObject> CreateObject(const QString& progId) = 0;
};

}  // namespace jopalite
