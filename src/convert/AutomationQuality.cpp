#include "AutomationQuality.h"

#include <cmath>

namespace jopalite {

short AutomationQuality(int sliderValue) {
    // nearbyint rounds half to even in the default rounding mode: 85 gives 8, 75 gives 8.
    double quality = std::nearbyint(static_cast<double>(sliderValue) / 10.0);
    if (quality < 1.0) {
        quality = 1.0;
    }
    if (quality > 10.0) {
        quality = 10.0;
    }
    return static_cast<short>(quality);
}

}  // namespace jopalite
