#include "engine/CustomGeofenceTriggerRunnerEnterExit.h"

#include <utility>
#include <vector>

#include "foundation/LibraryQueue.h"
#include "kelto/Region.h"
#include "sensing/LocationReading.h"
#include "sensing/VisitCallbackParams.h"

namespace kelto {

CustomGeofenceTriggerRunnerEnterExit::CustomGeofenceTriggerRunnerEnterExit(
    std::shared_ptr<CustomGeofenceTrigger> trigger, std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector)
    : VisitTriggerRunner(kClassName, "fireTriggerOnLastGeofenceEntered", std::move(visitPlaceCollector)),
      trigger_(std::move(trigger)) {}

void CustomGeofenceTriggerRunnerEnterExit::visitOccurred(const std::shared_ptr<VisitLocationPullerArgs>& args,
                                                         Completion visitCheckedAgainstPlaces) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  bool nearby = false;
  const std::shared_ptr<Location> visit =
      args && args->visitCallbackParams() ? args->visitCallbackParams()->location() : nullptr;
  if (visit && trigger_) {
    const double threshold = toMeters(kFirstCheckKilometres);
    for (const auto& geofence : trigger_->customGeofences()) {
      if (!geofence || !geofence->location()) continue;
      // With a radius of 1500 m and a distance of 1200 m the 1000 m threshold fails but the radius
      // test passes, so the visit is nearby.
      const double distance = geofence->location()->distanceFromLocation(*visit);
      // Within a geofence larger than the threshold counts too, or such a geofence never fires.
      if (distance < threshold || distance <= geofence->radius()) {
        nearby = true;
        break;
      }
    }
  }
  // The place list is empty on both outcomes: Low asks for readings to be pulled, High settles the
  // visit as no match. A missing location or trigger also gives High.
  auto result = std::make_shared<PlaceDetectionStrategyResult>(std::vector<std::shared_ptr<Place>>{},
                                                               nearby ? ConfidenceLevel::Low : ConfidenceLevel::High);
  if (visitCheckedAgainstPlaces) visitCheckedAgainstPlaces(result);
}

bool CustomGeofenceTriggerRunnerEnterExit::isOverlapping(const CustomGeofence& geofence,
                                                         const VisitLocationPullerArgs& args,
                                                         double percentOverlapping) {
  const auto& readings = args.locationChangedArgs();
  if (readings.empty()) return false;
  const std::shared_ptr<Region> region = geofence.getRegion();
  if (!region) return false;
  double score = 0.0;
  for (const auto& changed : readings) {
    if (changed && changed->reading() && region->overlaps(*changed->reading())) score += 1.0;
  }
  // Null readings still count in the divisor, as if outside. With a share of 0.5, two inside out
  // of four match, while one out of three (about 0.33) does not.
  return score / static_cast<double>(readings.size()) >= percentOverlapping;
}

void CustomGeofenceTriggerRunnerEnterExit::moreAccurateLocationPulled(
    const std::shared_ptr<VisitLocationPullerArgs>& args, Completion locationCheckedAgainstPlaces) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  std::vector<std::shared_ptr<Place>> matching;
  if (args && trigger_) {
    for (const auto& geofence : trigger_->customGeofences()) {
      if (geofence && isOverlapping(*geofence, *args, kPercentOverlapping)) matching.push_back(geofence);
    }
  }
  auto result = std::make_shared<PlaceDetectionStrategyResult>(std::move(matching), ConfidenceLevel::Medium);
  if (locationCheckedAgainstPlaces) locationCheckedAgainstPlaces(result);
}

JsonValue CustomGeofenceTriggerRunnerEnterExit::triggerDetails() const {
  return trigger_ ? trigger_->details() : JsonValue::object();
}

}  // namespace kelto
