#pragma once

#include <optional>
#include <string>

#include "kelto/Export.h"

namespace kelto {

// Kinds of motion activity a condition can ask for.
enum class ActivityType : int {
  Automotive = 1,
  Cycling = 2,
  Running = 3,
  Stationary = 4,
  Walking = 5,
  Unknown = 6,
};

inline constexpr int rawValue(ActivityType type) { return static_cast<int>(type); }
inline constexpr std::optional<ActivityType> activityTypeFromRawValue(int raw) {
  if (raw < 1 || raw > 6) return std::nullopt;
  return static_cast<ActivityType>(raw);
}
// "Walking" and so on: what condition details carry.
KELTO_API std::string description(ActivityType type);
// "walking" and so on: what the activity detection service is sent.
KELTO_API std::string stringValue(ActivityType type);

}  // namespace kelto
