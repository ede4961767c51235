// The program's own icon, drawn rather than loaded, so no file can be missing.
#pragma once

#include <QIcon>

namespace jopalite {

// The program's icon, at 32, 48, 128 and 256 pixels.
QIcon ApplicationIcon();

}  // namespace jopalite
