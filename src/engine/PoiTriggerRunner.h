#pragma once

#include <memory>
#include <string>

#include "recipe/PoiTrigger.h"
#include "detection/IPoiPlaceDetector.h"
#include "detection/IVisitPlaceDataCollector.h"
#include "engine/VisitTriggerRunner.h"

namespace kelto {

// Fires on arriving at or leaving a point of interest of the trigger's category. Every arrival
// is worth pulling readings for; the detector then names the place. Runs on the library's queue
// only.
class PoiTriggerRunner final : public VisitTriggerRunner {
 public:
  PoiTriggerRunner(std::shared_ptr<PoiTrigger> trigger, std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector,
                   std::shared_ptr<IPoiPlaceDetector> poiPlaceDetector);

  void visitOccurred(const std::shared_ptr<VisitLocationPullerArgs>& args,
                     Completion visitCheckedAgainstPlaces) override;
  void moreAccurateLocationPulled(const std::shared_ptr<VisitLocationPullerArgs>& args,
                                  Completion locationCheckedAgainstPlaces) override;

  static constexpr const char* kLogSource = "PoiTriggerRunner";
  static constexpr const char* kLeaveNotification = "You may leave your location now.";

 private:
  JsonValue triggerDetails() const override;

  const std::shared_ptr<PoiTrigger> trigger_;
  const std::shared_ptr<IPoiPlaceDetector> poiPlaceDetector_;
};

}  // namespace kelto
