#pragma once

#include <memory>
#include <mutex>

#include "kelto/Date.h"
#include "kelto/JsonValue.h"
#include "kelto/Location.h"
#include "kelto/LocationPlatform.h"
#include "platform/Sync.h"
#include "sensing/VisitType.h"

namespace kelto {

// One platform visit. The coordinates are the visit's own, never rounded; only the details
// written for the Visit event are.
class VisitCallbackParams {
 public:
  VisitCallbackParams(double latitude, double longitude, double accuracy, Date arrivalDate, Date departureDate);
  explicit VisitCallbackParams(const PlatformVisit& visit);

  // The departure date of a visit that has not ended.
  Date noDeparture() const { return noDeparture_; }
  double latitude() const { return latitude_; }
  double longitude() const { return longitude_; }
  double accuracy() const { return accuracy_; }
  Date arrivalDate() const { return arrivalDate_; }
  Date departureDate() const { return departureDate_; }
  VisitType type() const { return type_; }

  // The visit's centre, made at the first read and kept.
  std::shared_ptr<Location> location() const;
  void setLocation(std::shared_ptr<Location> location);

  // A new object at each read: "latitude", "longitude", "accuracy", "arrival", "type" and, for a
  // departure only, "departure"; every value text.
  JsonValue details() const;

 private:
  const Date noDeparture_ = kDistantFuture;
  const double latitude_;
  const double longitude_;
  const double accuracy_;
  const Date arrivalDate_;
  const Date departureDate_;
  const VisitType type_;
  mutable platform::Mutex locationMutex_;
  mutable std::shared_ptr<Location> location_ GUARDED_BY(locationMutex_);
};

}  // namespace kelto
