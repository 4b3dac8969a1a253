#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "kelto/ConditionalElement.h"
#include "kelto/CustomGeofence.h"
#include "kelto/Export.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/PersonalizedPlace.h"
#include "kelto/PoiType.h"
#include "kelto/Trigger.h"

namespace kelto {

// The builders of every trigger a host can register. Each one validates its arguments, first
// failing check first, and answers nothing with the error in errorPtr when one is given.
//
// A distance (kilometres, at least 1) turns a leaving trigger into a farther-than one: it fires
// on readings taken farther than that beyond every place's own area. Conditions are evaluated in
// list order each time the place trigger fires; a missing entry in a list is refused.
class KELTO_API FireTrigger {
 public:
  using Conditions = std::vector<std::shared_ptr<ConditionalElement>>;
  using Geofences = std::vector<std::shared_ptr<CustomGeofence>>;

  FireTrigger() = default;

  static std::shared_ptr<Trigger> whenEntersPoi(PoiType poiType, const Conditions& conditions = {},
                                                KeltoSdkErrorPointer* errorPtr = nullptr);
  static std::shared_ptr<Trigger> whenExitsPoi(PoiType poiType, const Conditions& conditions = {},
                                               KeltoSdkErrorPointer* errorPtr = nullptr);
  static std::shared_ptr<Trigger> whenEntersPersonalizedPlace(PersonalizedPlaceType type,
                                                              const Conditions& conditions = {},
                                                              KeltoSdkErrorPointer* errorPtr = nullptr);
  // Refuses a distance below 1 kilometre (or not a finite number).
  static std::shared_ptr<Trigger> whenExitsPersonalizedPlace(PersonalizedPlaceType type,
                                                             std::optional<double> kilometers = std::nullopt,
                                                             const Conditions& conditions = {},
                                                             KeltoSdkErrorPointer* errorPtr = nullptr);
  // Refuses an empty list, more than CustomGeofence::maxCustomGeofences, or a geofence under 30 m.
  static std::shared_ptr<Trigger> whenEntersGeofences(const Geofences& geofences, const Conditions& conditions = {},
                                                      KeltoSdkErrorPointer* errorPtr = nullptr);
  // The geofences are checked first, then the distance.
  static std::shared_ptr<Trigger> whenExitsGeofences(const Geofences& geofences,
                                                     std::optional<double> kilometers = std::nullopt,
                                                     const Conditions& conditions = {},
                                                     KeltoSdkErrorPointer* errorPtr = nullptr);
};

}  // namespace kelto
