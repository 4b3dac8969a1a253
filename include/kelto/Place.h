#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelto/Export.h"
#include "kelto/JsonValue.h"
#include "kelto/Location.h"
#include "kelto/Region.h"

namespace kelto {

enum class PlaceType : int {
  Personal = 1,
  CustomGeofence = 2,
  Poi = 3,
};

inline constexpr int rawValue(PlaceType type) { return static_cast<int>(type); }
inline constexpr std::optional<PlaceType> placeTypeFromRawValue(int raw) {
  if (raw < 1 || raw > 3) return std::nullopt;
  return static_cast<PlaceType>(raw);
}

// What a trigger fires on and what the host's delegate receives: a point with a radius, a kind
// and a dictionary of log keys. Places are immutable and held by std::shared_ptr.
class KELTO_API Place {
 public:
  virtual ~Place();

  virtual const std::shared_ptr<Location>& location() const = 0;
  virtual double radius() const = 0;
  // The place's log keys, built anew at every read.
  virtual JsonValue details() const = 0;
  // A short name of the place.
  virtual std::string description() const = 0;
  virtual PlaceType type() const = 0;
  // A new CircularRegion around the place's own location object with the place's radius.
  virtual std::shared_ptr<Region> getRegion() const = 0;
};

}  // namespace kelto
