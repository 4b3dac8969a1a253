#include "engine/PersonalizedTriggerRunnerEnterExit.h"

#include <utility>
#include <vector>

#include "detection/PersonalizedPlaceDetector.h"
#include "foundation/LibraryQueue.h"
#include "sensing/VisitCallbackParams.h"

namespace kelto {

PersonalizedTriggerRunnerEnterExit::PersonalizedTriggerRunnerEnterExit(
    std::shared_ptr<PersonalizedPlaceTrigger> trigger, std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector)
    : VisitTriggerRunner(kLogSource, "fireTriggerOnLastPlaceEntered", std::move(visitPlaceCollector)),
      trigger_(std::move(trigger)) {}

void PersonalizedTriggerRunnerEnterExit::visitOccurred(const std::shared_ptr<VisitLocationPullerArgs>& args,
                                                       Completion visitCheckedAgainstPlaces) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  const auto result = detectPlacesBeforeLocationPulling(args);
  // Called before visitOccurred returns, so the caller must be ready for the answer inside its own
  // call.
  if (visitCheckedAgainstPlaces) visitCheckedAgainstPlaces(result);
}

std::shared_ptr<PlaceDetectionStrategyResult> PersonalizedTriggerRunnerEnterExit::detectPlacesBeforeLocationPulling(
    const std::shared_ptr<VisitLocationPullerArgs>& args) const {
  const std::shared_ptr<Location> visitLocation =
      args && args->visitCallbackParams() ? args->visitCallbackParams()->location() : nullptr;
  // Read anew at every visit: home or work may have been identified since the last one. The
  // place's radius takes no part; the service decides once the readings are in.
  const auto places = trigger_ ? trigger_->getPlaces() : std::vector<std::shared_ptr<Place>>{};
  if (visitLocation) {
    for (const auto& place : places) {
      if (!place || !place->location()) continue;
      // Strictly nearer: a visit 999 m away asks for readings, one exactly 1000 m away does not.
      // One near place is enough to end the search.
      if (place->location()->distanceFromLocation(*visitLocation) < toMeters(kNearPlaceKilometres)) {
        return std::make_shared<PlaceDetectionStrategyResult>(std::vector<std::shared_ptr<Place>>{},
                                                              ConfidenceLevel::Low);
      }
    }
  }
  // Also reached when the visit has no location or no place has one, so such a visit asks for no
  // readings.
  return std::make_shared<PlaceDetectionStrategyResult>(std::vector<std::shared_ptr<Place>>{}, ConfidenceLevel::High);
}

void PersonalizedTriggerRunnerEnterExit::moreAccurateLocationPulled(
    const std::shared_ptr<VisitLocationPullerArgs>& args, Completion locationCheckedAgainstPlaces) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  // A new detector per check; the pending exchange keeps it and the completion alive.
  std::make_shared<PersonalizedPlaceDetector>()->detect(trigger_, args, std::move(locationCheckedAgainstPlaces));
}

JsonValue PersonalizedTriggerRunnerEnterExit::triggerDetails() const {
  return trigger_ ? trigger_->details() : JsonValue::object();
}

}  // namespace kelto
