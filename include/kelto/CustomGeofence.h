#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kelto/Export.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/Place.h"

namespace kelto {

// A circle the host application defines. Neither constructor checks its arguments; only
// validateGeofences judges a list.
class KELTO_API CustomGeofence : public Place {
 public:
  // The most geofences one list may hold.
  static constexpr int maxCustomGeofences = 1000;

  CustomGeofence(double latitude, double longitude, double radius, std::string customIdentifier);
  // Holds the given location object.
  CustomGeofence(std::shared_ptr<Location> location, double radius, std::string customIdentifier);

  // True when the list may be used for a trigger. Refusals, first failing test first: an empty
  // list; more than maxCustomGeofences members; a null member or one without a location; a
  // radius below 30 m or not a finite number.
  static bool validateGeofences(const std::vector<std::shared_ptr<CustomGeofence>>& geofences,
                                KeltoSdkErrorPointer* errorPtr = nullptr);

  const std::string& customIdentifier() const { return customIdentifier_; }

  const std::shared_ptr<Location>& location() const override { return location_; }
  double radius() const override { return radius_; }
  // {"customId", "customRadius", "customLat", "customLon"}
  JsonValue details() const override;
  // The custom identifier.
  std::string description() const override { return customIdentifier_; }
  PlaceType type() const override { return PlaceType::CustomGeofence; }
  std::shared_ptr<Region> getRegion() const override;

 private:
  std::shared_ptr<Location> location_;
  double radius_;
  std::string customIdentifier_;
};

}  // namespace kelto
