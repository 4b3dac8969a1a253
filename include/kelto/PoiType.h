/*
 * Gives point-of-interest categories fixed integer values and converts both ways, checking
 * integers on the way in.
 */
#pragma once

#include <optional>
#include <string>

#include "kelto/Export.h"

namespace kelto {

// Categories of points of interest.
enum class PoiType : int {
  All = -1,
  Airport = 1,
  Bar = 2,
  Restaurant = 3,
  Mall = 4,
  Cafe = 5,
  Gym = 6,
  Lodging = 7,
  PoliceDepartment = 8,
  BusStation = 9,
  DepartmentStore = 10,
  FireStation = 11,
  Stadium = 12,
  Hospital = 13,
  Parking = 14,
  NightClub = 15,
  University = 16,
};

inline constexpr int rawValue(PoiType type) { return static_cast<int>(type); }
inline constexpr std::optional<PoiType> poiTypeFromRawValue(int raw) {
  // The accepted values skip 0: -1 gives All, while 0 and 17 give nothing. A category numbered
  // above 16 needs this bound raised too.
  if (raw == -1 || (raw >= 1 && raw <= 16)) return static_cast<PoiType>(raw);
  return std::nullopt;
}
// The case name, e.g. "PoliceDepartment".
KELTO_API std::string description(PoiType type);

}  // namespace kelto
