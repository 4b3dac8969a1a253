#pragma once

#include <memory>
#include <vector>

#include "kelto/ConditionalElement.h"
#include "kelto/CustomGeofence.h"
#include "kelto/Export.h"
#include "kelto/KeltoSdkError.h"
#include "kelto/PersonalizedPlace.h"

namespace kelto {

// Conditions on where the user is when the trigger fires: farther than a distance (kilometres,
// at least 1) beyond the area of home or work, or of every one of a set of geofences. The
// condition pulls one location reading at each evaluation.
class KELTO_API UsersLocation {
 public:
  UsersLocation() = default;

  // Home or work is read from the store at every evaluation: until the place is known the
  // condition does not hold.
  static std::shared_ptr<ConditionalElement> isFartherThanPersonalizedPlace(PersonalizedPlaceType type,
                                                                            double kilometers,
                                                                            KeltoSdkErrorPointer* errorPtr = nullptr);
  // The distance is checked first, then the geofences.
  static std::shared_ptr<ConditionalElement> isFartherThanGeofences(
      const std::vector<std::shared_ptr<CustomGeofence>>& geofences, double kilometers,
      KeltoSdkErrorPointer* errorPtr = nullptr);
};

}  // namespace kelto
