#include "kelto/KeltoSdkError.h"

#include "kelto/CustomGeofence.h"

namespace kelto {

std::string message(TriggerErrorType type) {
  switch (type) {
    case TriggerErrorType::MissingCustomGeofences: return "No custom geofences specified";
    case TriggerErrorType::TooManyCustomGeofences:
      // Read from the constant the validation tests against, so the text and the test agree.
      return "No more than " + std::to_string(CustomGeofence::maxCustomGeofences) + " geofences may be specified";
    case TriggerErrorType::FartherThanTooClose: return "Distance must be either nil OR at least 1";
    case TriggerErrorType::GeofenceTooSmall: return "At least one geofence has too small of a radius (minimum 30m)";
  }
  return std::string();
}

}  // namespace kelto
