#pragma once

#include <memory>

#include "detection/VisitPlaceDetectorStartBag.h"

namespace kelto {

// Turns visits into the places the user entered (or left) for one trigger runner.
class IVisitPlaceDataCollector {
 public:
  virtual ~IVisitPlaceDataCollector() = default;
  // Takes over the bag's settings and begins listening for visits.
  virtual void start(const std::shared_ptr<VisitPlaceDetectorStartBag>& bag) = 0;
  // Stops listening and drops everything taken at start.
  virtual void stop() = 0;
};

}  // namespace kelto
