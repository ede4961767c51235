// The window-wide pointer state shared by the hover feedback, the list editing
// guards and the long operations.
#pragma once

namespace jopalite {

enum class PointerState { DefaultPointer, HandPointer, BusyPointer };

}  // namespace jopalite
