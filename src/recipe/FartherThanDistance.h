#pragma once

#include <cmath>

namespace kelto {

// The farther-than distances are whole kilometres and up: below 1 the trigger would fire inside
// ordinary location noise, and a value that is not a finite number measures nothing.
inline bool isFartherThanDistanceAllowed(double kilometers) { return std::isfinite(kilometers) && kilometers >= 1.0; }

}  // namespace kelto
