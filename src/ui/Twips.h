// Window geometry is given in twips: 1/1440 inch, 15 to a pixel at 96 DPI.
#pragma once

#include <QtGlobal>

namespace jopalite {

inline int Pixels(int twips) {
    return qRound(twips / 15.0);
}

}  // namespace jopalite
