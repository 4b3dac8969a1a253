#pragma once

#include <memory>

#include "detection/IPlaceDetectionStrategy.h"
#include "detection/VisitLocationPullerArgs.h"

namespace kelto {

class PoiTrigger;

// Names the point of interest of a trigger's category around a visit.
class IPoiPlaceDetector {
 public:
  using Completion = IPlaceDetectionStrategy::Completion;

  virtual ~IPoiPlaceDetector() = default;
  // Returns at once; onComplete runs exactly once, with at most one place.
  virtual void calculate(const std::shared_ptr<PoiTrigger>& trigger,
                         const std::shared_ptr<VisitLocationPullerArgs>& visitLocationPullerArgs,
                         Completion onComplete) = 0;
};

}  // namespace kelto
