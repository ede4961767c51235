// The JPEG quality the automation method sends, worked out from the slider.
#pragma once

namespace jopalite {

// The slider value divided by 10, rounded half to even, kept within 1..10.
short AutomationQuality(int sliderValue);

}  // namespace jopalite
