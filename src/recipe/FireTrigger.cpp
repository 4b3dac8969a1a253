#include "kelto/FireTrigger.h"

#include "platform/ErrorReporting.h"
#include "recipe/CustomGeofenceTrigger.h"
#include "recipe/FartherThanDistance.h"
#include "recipe/ModelAccess.h"
#include "recipe/PersonalizedPlaceTrigger.h"
#include "recipe/PoiTrigger.h"

namespace kelto {

namespace {

constexpr const char* kMissingConditionMessage = "Conditions may not contain a missing entry";

// A missing condition would be dropped by the trigger, firing where the host asked it not to:
// the whole call is refused instead.
bool conditionsArePresent(const FireTrigger::Conditions& conditions, KeltoSdkErrorPointer* errorPtr) {
  for (const auto& condition : conditions) {
    if (!condition) {
      reportError(errorPtr, kMissingConditionMessage);
      return false;
    }
  }
  return true;
}

// No distance means no radius; otherwise the distance in metres, or nothing with the error.
bool radiusFromKilometers(std::optional<double> kilometers, std::optional<double>& radiusMeters,
                          KeltoSdkErrorPointer* errorPtr) {
  radiusMeters.reset();
  if (!kilometers) return true;
  radiusMeters = fartherThanMeters(*kilometers);
  if (!radiusMeters) {
    reportError(errorPtr, TriggerErrorType::FartherThanTooClose);
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<Trigger> FireTrigger::whenEntersPoi(PoiType poiType, const Conditions& conditions,
                                                    KeltoSdkErrorPointer* errorPtr) {
  if (!conditionsArePresent(conditions, errorPtr)) return nullptr;
  return ModelAccess::makeTrigger(std::make_shared<PoiTrigger>(TransitionType::Enter, poiType), conditions);
}

std::shared_ptr<Trigger> FireTrigger::whenExitsPoi(PoiType poiType, const Conditions& conditions,
                                                   KeltoSdkErrorPointer* errorPtr) {
  if (!conditionsArePresent(conditions, errorPtr)) return nullptr;
  return ModelAccess::makeTrigger(std::make_shared<PoiTrigger>(TransitionType::Exit, poiType), conditions);
}

std::shared_ptr<Trigger> FireTrigger::whenEntersPersonalizedPlace(PersonalizedPlaceType type,
                                                                  const Conditions& conditions,
                                                                  KeltoSdkErrorPointer* errorPtr) {
  if (!conditionsArePresent(conditions, errorPtr)) return nullptr;
  return ModelAccess::makeTrigger(std::make_shared<PersonalizedPlaceTrigger>(type, TransitionType::Enter), conditions);
}

std::shared_ptr<Trigger> FireTrigger::whenExitsPersonalizedPlace(PersonalizedPlaceType type,
                                                                 std::optional<double> kilometers,
                                                                 const Conditions& conditions,
                                                                 KeltoSdkErrorPointer* errorPtr) {
  std::optional<double> radiusMeters;
  if (!radiusFromKilometers(kilometers, radiusMeters, errorPtr)) return nullptr;
  if (!conditionsArePresent(conditions, errorPtr)) return nullptr;
  return ModelAccess::makeTrigger(std::make_shared<PersonalizedPlaceTrigger>(type, TransitionType::Exit, radiusMeters),
                                  conditions);
}

std::shared_ptr<Trigger> FireTrigger::whenEntersGeofences(const Geofences& geofences, const Conditions& conditions,
                                                          KeltoSdkErrorPointer* errorPtr) {
  if (!CustomGeofence::validateGeofences(geofences, errorPtr)) return nullptr;
  if (!conditionsArePresent(conditions, errorPtr)) return nullptr;
  return ModelAccess::makeTrigger(std::make_shared<CustomGeofenceTrigger>(geofences, TransitionType::Enter),
                                  conditions);
}

std::shared_ptr<Trigger> FireTrigger::whenExitsGeofences(const Geofences& geofences, std::optional<double> kilometers,
                                                         const Conditions& conditions, KeltoSdkErrorPointer* errorPtr) {
  if (!CustomGeofence::validateGeofences(geofences, errorPtr)) return nullptr;
  std::optional<double> radiusMeters;
  if (!radiusFromKilometers(kilometers, radiusMeters, errorPtr)) return nullptr;
  if (!conditionsArePresent(conditions, errorPtr)) return nullptr;
  return ModelAccess::makeTrigger(
      std::make_shared<CustomGeofenceTrigger>(geofences, TransitionType::Exit, radiusMeters), conditions);
}

}  // namespace kelto
