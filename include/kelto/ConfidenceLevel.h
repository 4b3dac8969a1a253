#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kelto/Export.h"

namespace kelto {

// How sure a detection is. The raw value is the level's identity.
enum class ConfidenceLevel : int {
  High = 3,
  Medium = 2,
  Low = 1,
  Undetermined = 0,
};

inline constexpr int rawValue(ConfidenceLevel level) { return static_cast<int>(level); }
inline constexpr std::optional<ConfidenceLevel> confidenceLevelFromRawValue(int raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<ConfidenceLevel>(raw);
}
// Exactly "High", "Medium", "Low" or "Undetermined" (case-sensitive, untrimmed), as the detection
// services write them; nothing for any other text.
KELTO_API std::optional<ConfidenceLevel> parseConfidenceLevel(std::string_view text);
// The case name, as parseConfidenceLevel reads it.
KELTO_API std::string description(ConfidenceLevel level);

}  // namespace kelto
