#pragma once

#include <memory>
#include <vector>

#include "detection/IVisitPlaceDataCollector.h"
#include "detection/VisitPlaceDetectorStartBag.h"

namespace kelto::testing {

// Stands in for a visit collector: keeps every start bag and counts the stops, so a test can
// play the collector's side of the checks and the transition itself.
class RecordingCollector final : public IVisitPlaceDataCollector {
 public:
  void start(const std::shared_ptr<VisitPlaceDetectorStartBag>& bag) override {
    ++starts;
    bags.push_back(bag);
  }
  // Like a real collector, lets go of the bags (and so of the runner) when stopped.
  void stop() override {
    ++stops;
    bags.clear();
  }

  std::shared_ptr<VisitPlaceDetectorStartBag> bag() const { return bags.empty() ? nullptr : bags.back(); }

  std::vector<std::shared_ptr<VisitPlaceDetectorStartBag>> bags;
  int starts = 0;
  int stops = 0;
};

}  // namespace kelto::testing
