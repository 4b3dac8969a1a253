#include "kelto/UsersLocation.h"

#include "platform/ErrorReporting.h"
#include "recipe/FartherThanDistance.h"
#include "recipe/FartherThanRegions.h"
#include "recipe/ModelAccess.h"
#include "recipe/RunnerFactory.h"

namespace kelto {

namespace {

// The lambda keeps its own source and description and passes copies on, so the factory can be
// called repeatedly.
std::shared_ptr<ConditionalElement> fartherThanCondition(RegionSource regions, JsonValue details) {
  return ModelAccess::makeConditionalElement([regions = std::move(regions), details = std::move(details)] {
    return runnerFactory::createFartherThanCondition(regions, details);
  });
}

}  // namespace

std::shared_ptr<ConditionalElement> UsersLocation::isFartherThanPersonalizedPlace(PersonalizedPlaceType type,
                                                                                  double kilometers,
                                                                                  KeltoSdkErrorPointer* errorPtr) {
  const std::optional<double> meters = fartherThanMeters(kilometers);
  if (!meters) {
    reportError(errorPtr, TriggerErrorType::FartherThanTooClose);
    return nullptr;
  }
  const double radius = *meters;
  JsonValue details = JsonValue::object({
      {"fartherThanType", "PersonalizedPlace"},
      {"personalizedPlaceType", description(type)},
      {"condition", "FartherThan"},
      {"radius", radius},
  });
  return fartherThanCondition(personalizedPlaceRegions(type, radius), std::move(details));
}

std::shared_ptr<ConditionalElement> UsersLocation::isFartherThanGeofences(
    const std::vector<std::shared_ptr<CustomGeofence>>& geofences, double kilometers, KeltoSdkErrorPointer* errorPtr) {
  const std::optional<double> meters = fartherThanMeters(kilometers);
  if (!meters) {
    reportError(errorPtr, TriggerErrorType::FartherThanTooClose);
    return nullptr;
  }
  if (!CustomGeofence::validateGeofences(geofences, errorPtr)) return nullptr;
  const double radius = *meters;
  JsonValue described = JsonValue::array();
  for (const auto& geofence : geofences) described.push(geofence->details());
  JsonValue details = JsonValue::object({
      {"fartherThanType", "Geofence"},
      {"geofences", std::move(described)},
      {"condition", "FartherThan"},
      {"radius", radius},
  });
  return fartherThanCondition(geofenceRegions(geofences, radius), std::move(details));
}

}  // namespace kelto
