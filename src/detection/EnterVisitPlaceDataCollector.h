#pragma once

#include <memory>

#include "detection/IVisitPlaceDataCollector.h"

namespace kelto {

// Turns arrival visits into the places the user entered.
class EnterVisitPlaceDataCollector final : public IVisitPlaceDataCollector,
                                           public std::enable_shared_from_this<EnterVisitPlaceDataCollector> {
 public:
  EnterVisitPlaceDataCollector();

  void start(const std::shared_ptr<VisitPlaceDetectorStartBag>& bag) override;
  void stop() override;
};

}  // namespace kelto
