/*
 * Converts the library's enums to text and turns confidence texts and cooldown raw values back
 * into enums. Conversions to text always yield some text, while the reverse ones answer nullopt
 * for input they do not know.
 */
#include "kelto/ActivityType.h"
#include "kelto/ConfidenceLevel.h"
#include "kelto/Cooldown.h"
#include "kelto/TransitionType.h"

namespace kelto {

// The match is exact and case-sensitive: "High" parses, "high" gives nullopt. The four texts are
// those description(ConfidenceLevel) writes, so change both together.
std::optional<ConfidenceLevel> parseConfidenceLevel(std::string_view text) {
  if (text == "High") return ConfidenceLevel::High;
  if (text == "Medium") return ConfidenceLevel::Medium;
  if (text == "Low") return ConfidenceLevel::Low;
  if (text == "Undetermined") return ConfidenceLevel::Undetermined;
  return std::nullopt;
}

std::string description(ConfidenceLevel level) {
  switch (level) {
    case ConfidenceLevel::High: return "High";
    case ConfidenceLevel::Medium: return "Medium";
    case ConfidenceLevel::Low: return "Low";
    // Leaves the switch for the final return, which also serves a value outside the enum.
    case ConfidenceLevel::Undetermined: break;
  }
  return "Undetermined";
}

std::string description(TransitionType type) { return type == TransitionType::Exit ? "Exit" : "Enter"; }

std::string description(ActivityType type) {
  switch (type) {
    case ActivityType::Automotive: return "Automotive";
    case ActivityType::Cycling: return "Cycling";
    case ActivityType::Running: return "Running";
    case ActivityType::Stationary: return "Stationary";
    case ActivityType::Walking: return "Walking";
    case ActivityType::Unknown: break;
  }
  return "Unknown";
}

// The same names as description(ActivityType), but in lower case.
std::string stringValue(ActivityType type) {
  switch (type) {
    case ActivityType::Automotive: return "automotive";
    case ActivityType::Cycling: return "cycling";
    case ActivityType::Running: return "running";
    case ActivityType::Stationary: return "stationary";
    case ActivityType::Walking: return "walking";
    case ActivityType::Unknown: break;
  }
  return "unknown";
}

// Only the exact raw values convert: 60 gives Minutes, 61 gives nullopt.
std::optional<CooldownTimeUnit> cooldownTimeUnitFromRawValue(int raw) {
  switch (raw) {
    case 0: return CooldownTimeUnit::Testing;
    case 60: return CooldownTimeUnit::Minutes;
    case 3600: return CooldownTimeUnit::Hours;
    case 86400: return CooldownTimeUnit::Days;
    default: return std::nullopt;
  }
}

}  // namespace kelto
