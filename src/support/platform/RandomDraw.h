// The random draw behind the rare home-page visit.
#pragma once

namespace jopalite {

class RandomDraw {
public:
    virtual ~RandomDraw() = default;
    // A whole number from 1 to 100, each equally likely.
    virtual int oneToHundred() = 0;
};

}  // namespace jopalite
