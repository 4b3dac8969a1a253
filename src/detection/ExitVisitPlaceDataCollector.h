#pragma once

#include <memory>

#include "detection/EnterVisitPlaceDataCollector.h"
#include "detection/IVisitPlaceDataCollector.h"

namespace kelto {

// Remembers the places entered at each arrival (across relaunches) and reports them when the
// user leaves.
class ExitVisitPlaceDataCollector final : public IVisitPlaceDataCollector,
                                          public std::enable_shared_from_this<ExitVisitPlaceDataCollector> {
 public:
  static constexpr const char* kClassName = "ExitVisitPlaceDataCollector";
  static constexpr const char* kLastPlacesEnteredKey = "lastPlacesEntered";

  explicit ExitVisitPlaceDataCollector(std::shared_ptr<EnterVisitPlaceDataCollector> enterVisitPlaceDataCollector);

  void start(const std::shared_ptr<VisitPlaceDetectorStartBag>& bag) override;
  void stop() override;
};

}  // namespace kelto
