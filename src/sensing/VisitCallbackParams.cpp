/*
 * Holds the data of one visit, classifies it once at construction, and renders it as JSON text for
 * the record. The centre point is built on demand and shared under a mutex, and details() rounds
 * the coordinates against it.
 */
#include "sensing/VisitCallbackParams.h"

#include "places/ObfuscateUtil.h"
#include "sensing/SensingText.h"

namespace kelto {

VisitCallbackParams::VisitCallbackParams(double latitude, double longitude, double accuracy, Date arrivalDate,
                                         Date departureDate)
    : latitude_(latitude),
      longitude_(longitude),
      accuracy_(accuracy),
      arrivalDate_(arrivalDate),
      departureDate_(departureDate),
      type_(departureDate == kDistantFuture ? VisitType::Arrival : VisitType::Departure) {}

VisitCallbackParams::VisitCallbackParams(const PlatformVisit& visit)
    : VisitCallbackParams(visit.coordinate.latitude, visit.coordinate.longitude, visit.horizontalAccuracy,
                          visit.arrivalDate, visit.departureDate) {}

// The lock covers both the check and the creation, so threads racing on the first read get the
// same object.
std::shared_ptr<Location> VisitCallbackParams::location() const {
  platform::MutexLock lock(&locationMutex_);
  if (!location_) location_ = std::make_shared<Location>(latitude_, longitude_);
  return location_;
}

// Replaces the centre only; latitude_ and longitude_ stay as they were. After a null, the next
// location() rebuilds the centre from them.
void VisitCallbackParams::setLocation(std::shared_ptr<Location> location) {
  platform::MutexLock lock(&locationMutex_);
  location_ = std::move(location);
}

JsonValue VisitCallbackParams::details() const {
  const std::shared_ptr<Location> centre = location();
  const auto rounded = ObfuscateUtil().obfuscateCoordinatesBasedOffLocation(latitude_, longitude_, *centre);
  JsonValue details = JsonValue::object({
      {"latitude", decimalText(rounded.latitude)},
      {"longitude", decimalText(rounded.longitude)},
      {"accuracy", decimalText(accuracy_)},
      {"arrival", dateText(arrivalDate_)},
      {"type", description(type_)},
  });
  // Mirrors the constructor's test on the same date, so the key appears exactly when the type is
  // Departure.
  if (departureDate_ != noDeparture_) details.set("departure", dateText(departureDate_));
  return details;
}

}  // namespace kelto
