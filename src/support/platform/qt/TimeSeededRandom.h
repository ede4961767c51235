// The random draw, seeded from the time of day.
#pragma once

#include "platform/RandomDraw.h"

#include <random>

namespace jopalite {

class TimeSeededRandom : public RandomDraw {
public:
    TimeSeededRandom();
    int oneToHundred() override;

private:
    std::mt19937 generator_;
};

}  // namespace jopalite
