// The event pump of the tests that run a procedure without a window: it
// counts how often events would run and can run a hook each time, the way a
// user's action would arrive in the middle of a long operation.
#pragma once

#include "EventPump.h"

#include <functional>

namespace jopalite::testing {

class RecordingPump : public EventPump {
public:
    std::function<void()> hook;
    int calls = 0;
    void processEvents() override {
        ++calls;
        if (hook) {
            hook();
        }
    }
};

}  // namespace jopalite::testing
