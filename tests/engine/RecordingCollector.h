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
  void start(const std::shared_ptr<VisitPlaceDetectorStartBag>& bag) override { bags.push_back(bag); }
  void stop() override { ++stops; }

  std::shared_ptr<VisitPlaceDetectorStartBag> bag() const { return bags.empty() ? nullptr : bags.back(); }

  std::vector<std::shared_ptr<VisitPlaceDetectorStartBag>> bags;
  int stops = 0;
};

}  // namespace kelto::testing
