#include "engine/CustomGeofenceTriggerRunnerEnterExit.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "detection/PlaceTransitionArgs.h"
#include "detection/VisitPlaceDetectorStartBag.h"
#include "foundation/LibraryQueue.h"
#include "engine/TriggerFiredInternalArgs.h"
#include "events/SdkEventRecorder.h"
#include "foundation/SdkAppContext.h"
#include "foundation/SdkSettings.h"
#include "foundation/Tracer.h"
#include "kelto/LocationPlatform.h"
#include "kelto/Region.h"
#include "sensing/LocationReading.h"
#include "sensing/VisitCallbackParams.h"

namespace kelto {

CustomGeofenceTriggerRunnerEnterExit::CustomGeofenceTriggerRunnerEnterExit(
    std::shared_ptr<CustomGeofenceTrigger> trigger, std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector)
    : trigger_(std::move(trigger)), visitPlaceCollector_(std::move(visitPlaceCollector)) {}

std::string CustomGeofenceTriggerRunnerEnterExit::outerLogSource() const {
  char identity[32];
  std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(this));
  return std::string("<") + kClassName + ": " + identity + ">";
}

void CustomGeofenceTriggerRunnerEnterExit::start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
                                                 std::shared_ptr<IStateManager> stateManager) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (state_ == TriggerRunnerState::Started) return;
  auto self = shared_from_this();
  state_ = TriggerRunnerState::Started;
  triggerFiredDelegate_ = std::move(fire);
  runnerContext_ = runnerContext;
  std::weak_ptr<CustomGeofenceTriggerRunnerEnterExit> weakSelf = self;
  auto bag = std::make_shared<VisitPlaceDetectorStartBag>(
      std::move(runnerContext), outerLogSource(),
      [weakSelf](const std::shared_ptr<PlaceTransitionArgs>& args) {
        if (auto runner = weakSelf.lock()) runner->transitionOccured(args);
      },
      self, SdkSettingsManager::timeToPullLocationOnVisit, LocationAccuracy::best, std::move(stateManager));
  if (visitPlaceCollector_) visitPlaceCollector_->start(bag);
}

void CustomGeofenceTriggerRunnerEnterExit::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  state_ = TriggerRunnerState::Stopped;
  if (visitPlaceCollector_) visitPlaceCollector_->stop();
  triggerFiredDelegate_ = nullptr;
  runnerContext_.reset();
}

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
      const double distance = geofence->location()->distanceFromLocation(*visit);
      // Within a geofence larger than the threshold counts too, or such a geofence never fires.
      if (distance < threshold || distance <= geofence->radius()) {
        nearby = true;
        break;
      }
    }
  }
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
  return score / static_cast<double>(readings.size()) >= percentOverlapping;
}

void CustomGeofenceTriggerRunnerEnterExit::moreAccurateLocationPulled(const std::shared_ptr<VisitLocationPullerArgs>& args,
                                                                      Completion locationCheckedAgainstPlaces) {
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

void CustomGeofenceTriggerRunnerEnterExit::transitionOccured(const std::shared_ptr<PlaceTransitionArgs>& args) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  Tracer::log(kClassName, "fireTriggerOnLastGeofenceEntered");
  FireCallback fire = triggerFiredDelegate_;
  if (!fire || !args || args->places().empty()) return;
  SdkEventRecorder::instance().write(EventType::TriggerFired, trigger_ ? trigger_->details() : JsonValue::object());
  auto fired = std::make_shared<TriggerFiredInternalArgs>(SdkAppContext::getCurrentDate(), args->places(),
                                                          args->confidence());
  auto fireArgs = std::make_shared<TriggerRunnerFireArgs>(
      SdkAppContext::getCurrentDate(), std::vector<std::shared_ptr<TriggerFiredInternalArgs>>{fired},
      args->confidence(), true);
  fire(fireArgs);
}

}  // namespace kelto
