/*
 * Draws whole numbers from 1 to 100 inclusive, using a Mersenne Twister seeded once at
 * construction from milliseconds since midnight.
 */
#include "platform/qt/TimeSeededRandom.h"

#include <QTime>

namespace jopalite {

TimeSeededRandom::TimeSeededRandom()
    : generator_(
          static_cast<std::mt19937::result_type>(QTime::currentTime().msecsSinceStartOfDay())) {}

int TimeSeededRandom::oneToHundred() {
    std::uniform_int_distribution<int> draw(1, 100);
    return draw(generator_);
}

}  // namespace jopalite
