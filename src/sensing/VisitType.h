#pragma once

#include <optional>
#include <string>

namespace kelto {

enum class VisitType : int { Arrival = 1, Departure = 2 };

namespace VisitTypes {
inline constexpr int rawValue(VisitType type) { return static_cast<int>(type); }
inline constexpr std::optional<VisitType> fromRawValue(int raw) {
  if (raw == 1) return VisitType::Arrival;
  if (raw == 2) return VisitType::Departure;
  return std::nullopt;
}
inline std::string description(VisitType type) { return type == VisitType::Arrival ? "Arrival" : "Departure"; }
}  // namespace VisitTypes

inline std::string description(VisitType type) { return VisitTypes::description(type); }

}  // namespace kelto
