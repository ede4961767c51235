// The window-wide pointer state shared by the hover feedback, the list editing
// guards and the long operations.
#pragma once

namespace jopalite {

enum class PointerState { DefaultPointer, HandPointer, BusyPointer };

// The one way a procedure reads or sets the window-wide pointer state.
class PointerControl {
public:
    virtual ~PointerControl() = default;
    virtual PointerState pointerState() const = 0;
    virtual void setPointer(PointerState state) = 0;
};

}  // namespace jopalite
