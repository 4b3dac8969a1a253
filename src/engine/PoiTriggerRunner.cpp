#include "engine/PoiTriggerRunner.h"

#include <utility>
#include <vector>

#include "foundation/NotificationSender.h"
#include "foundation/LibraryQueue.h"

namespace kelto {

PoiTriggerRunner::PoiTriggerRunner(std::shared_ptr<PoiTrigger> trigger,
                                   std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector,
                                   std::shared_ptr<IPoiPlaceDetector> poiPlaceDetector)
    : VisitTriggerRunner(kLogSource, "fireTriggerOnLastPlaceEntered", std::move(visitPlaceCollector)),
      trigger_(std::move(trigger)),
      poiPlaceDetector_(std::move(poiPlaceDetector)) {}

void PoiTriggerRunner::visitOccurred(const std::shared_ptr<VisitLocationPullerArgs>&,
                                     Completion visitCheckedAgainstPlaces) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  // The visit alone never tells which point of interest it is at: always pull readings.
  if (visitCheckedAgainstPlaces) {
    visitCheckedAgainstPlaces(
        std::make_shared<PlaceDetectionStrategyResult>(std::vector<std::shared_ptr<Place>>{}, ConfidenceLevel::Low));
  }
}

void PoiTriggerRunner::moreAccurateLocationPulled(const std::shared_ptr<VisitLocationPullerArgs>& args,
                                                  Completion locationCheckedAgainstPlaces) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (!poiPlaceDetector_) {
    if (locationCheckedAgainstPlaces) locationCheckedAgainstPlaces(PlaceDetectionStrategyResult::emptyResult());
    return;
  }
  poiPlaceDetector_->calculate(trigger_, args,
                               [completion = std::move(locationCheckedAgainstPlaces)](
                                   const std::shared_ptr<PlaceDetectionStrategyResult>& result) {
                                 // The tester may move on whatever the service found.
                                 NotificationSender::send(kLeaveNotification);
                                 if (completion) completion(result);
                               });
}

JsonValue PoiTriggerRunner::triggerDetails() const { return trigger_ ? trigger_->details() : JsonValue::object(); }

}  // namespace kelto
