// Lets pending window events run in the middle of a long operation.
#pragma once

namespace jopalite {

class EventPump {
public:
    virtual ~EventPump() = default;
    // Runs pending events; throws ProgramEnding when the window was closed meanwhile.
    virtual void processEvents() = 0;
};

}  // namespace jopalite
