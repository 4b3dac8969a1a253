#pragma once

#include <cmath>
#include <optional>

#include "kelto/Location.h"

namespace kelto {

// The farther-than distances are whole kilometres and up: below 1 the trigger would fire inside
// ordinary location noise, and a value that is not a finite number measures nothing.
inline bool isFartherThanDistanceAllowed(double kilometers) { return std::isfinite(kilometers) && kilometers >= 1.0; }

// The distance in metres, which is what the engine measures and records; absent when the
// kilometres are refused, and also when they are finite but their metres are not (1e308 km). The
// builders run before the host configures the library, so the refusal is the error holder's
// alone: a line written here would fix the platform.
inline std::optional<double> fartherThanMeters(double kilometers) {
  if (!isFartherThanDistanceAllowed(kilometers)) return std::nullopt;
  const double meters = toMeters(kilometers);
  if (!std::isfinite(meters)) return std::nullopt;
  return meters;
}

}  // namespace kelto
