#pragma once

#include <functional>
#include <memory>

#include "detection/PlaceDetectionStrategyResult.h"
#include "detection/VisitLocationPullerArgs.h"

namespace kelto {

// The two checks a visit-driven trigger runner makes for its collector. Every call ends in
// exactly one call of its completion, before it returns or later on the library's queue.
class IPlaceDetectionStrategy {
 public:
  using Completion = std::function<void(const std::shared_ptr<PlaceDetectionStrategyResult>&)>;

  virtual ~IPlaceDetectionStrategy() = default;
  // The first check at an arrival; the arguments carry the visit and no readings.
  virtual void visitOccurred(const std::shared_ptr<VisitLocationPullerArgs>& args,
                             Completion visitCheckedAgainstPlaces) = 0;
  // The second check, with the readings pulled after the arrival.
  virtual void moreAccurateLocationPulled(const std::shared_ptr<VisitLocationPullerArgs>& args,
                                          Completion locationCheckedAgainstPlaces) = 0;
};

}  // namespace kelto
