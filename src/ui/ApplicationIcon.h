// The program's own icon, drawn rather than loaded, so no file can be missing.
#pragma once

#include <QIcon>
#include <QImage>

namespace jopalite {

// The program's icon, at 32, 48, 128 and 256 pixels.
QIcon ApplicationIcon();

// One size of that icon, drawn without a display: also the source of the
// icons the desktop shows for the installed program.
QImage ApplicationIconImage(int size);

}  // namespace jopalite
