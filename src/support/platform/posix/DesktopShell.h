// Opens addresses and folders with the desktop's default applications.
#pragma once

#include "platform/RandomDraw.h"
#include "platform/Shell.h"

#include <random>

namespace jopalite {

class DesktopShell : public Shell {
public:
    void open(const QUrl& url) override;
};

// A draw seeded from the time of day.
class TimeSeededRandom : public RandomDraw {
public:
    TimeSeededRandom();
    int oneToHundred() override;

private:
    std::mt19937 generator_;
};

}  // namespace jopalite
