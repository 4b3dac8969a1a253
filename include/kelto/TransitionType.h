#pragma once

#include <optional>
#include <string>

#include "kelto/Export.h"

namespace kelto {

// Whether a trigger concerns arriving at its places or leaving them.
enum class TransitionType : int {
  Enter = 1,
  Exit = 2,
};

inline constexpr int rawValue(TransitionType type) { return static_cast<int>(type); }
inline constexpr std::optional<TransitionType> transitionTypeFromRawValue(int raw) {
  if (raw < 1 || raw > 2) return std::nullopt;
  return static_cast<TransitionType>(raw);
}
// "Exit" for Exit, "Enter" otherwise.
KELTO_API std::string description(TransitionType type);

// The kind of places a trigger concerns. It has no text form.
enum class TriggerType : int {
  Personal = 1,
  CustomGeofence = 2,
  Poi = 3,
};

inline constexpr int rawValue(TriggerType type) { return static_cast<int>(type); }
inline constexpr std::optional<TriggerType> triggerTypeFromRawValue(int raw) {
  if (raw < 1 || raw > 3) return std::nullopt;
  return static_cast<TriggerType>(raw);
}

}  // namespace kelto
