#include "kelto/CustomGeofence.h"

#include <cmath>

#include "platform/ErrorReporting.h"
#include "platform/Geodesy.h"
#include "kelto/CircularRegion.h"

namespace kelto {

namespace {
constexpr double kMinimumGeofenceRadius = 30.0;
constexpr const char* kOffTheEarth =
    "At least one geofence has a centre off the earth (latitude -90 to 90, longitude -180 to 180)";
}  // namespace

CustomGeofence::CustomGeofence(double latitude, double longitude, double radius, std::string customIdentifier)
    : CustomGeofence(Location::create(latitude, longitude), radius, std::move(customIdentifier)) {}

CustomGeofence::CustomGeofence(std::shared_ptr<Location> location, double radius, std::string customIdentifier)
    : location_(std::move(location)), radius_(radius), customIdentifier_(std::move(customIdentifier)) {}

bool CustomGeofence::validateGeofences(const std::vector<std::shared_ptr<CustomGeofence>>& geofences,
                                       KeltoSdkErrorPointer* errorPtr) {
  if (geofences.empty()) {
    reportError(errorPtr, TriggerErrorType::MissingCustomGeofences);
    return false;
  }
  if (geofences.size() > static_cast<std::size_t>(maxCustomGeofences)) {
    reportError(errorPtr, TriggerErrorType::TooManyCustomGeofences);
    return false;
  }
  // A geofence that is not there cannot be watched: the list is refused as if it were missing,
  // rather than leaving the engine to dereference it later.
  for (const auto& geofence : geofences) {
    if (!geofence || !geofence->location()) {
      reportError(errorPtr, TriggerErrorType::MissingCustomGeofences);
      return false;
    }
  }
  // A radius that is not a finite number would make every distance comparison against it
  // meaningless (NaN never compares, infinity contains the whole earth), so it counts as too small.
  for (const auto& geofence : geofences) {
    const double radius = geofence->radius();
    if (!std::isfinite(radius) || radius < kMinimumGeofenceRadius) {
      reportError(errorPtr, TriggerErrorType::GeofenceTooSmall);
      return false;
    }
  }
  // A centre that is no point of the earth (NaN, infinite, out of range) is never entered, or is
  // compared against nonsense distances.
  for (const auto& geofence : geofences) {
    if (!platform::isValidCoordinate(geofence->location()->latitude(), geofence->location()->longitude())) {
      reportError(errorPtr, kOffTheEarth);
      return false;
    }
  }
  return true;
}

JsonValue CustomGeofence::details() const {
  JsonValue dict = JsonValue::object();
  dict.set("customId", customIdentifier_);
  dict.set("customRadius", radius_);
  if (location_) {
    dict.set("customLat", location_->latitude());
    dict.set("customLon", location_->longitude());
  }
  return dict;
}

std::shared_ptr<Region> CustomGeofence::getRegion() const {
  return std::make_shared<CircularRegion>(location_, radius_);
}

}  // namespace kelto
