#include "engine/PoiTriggerRunner.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "detection/VisitPlaceDetectorStartBag.h"
#include "engine/TriggerFiredInternalArgs.h"
#include "engine/TriggerRunnerFireArgs.h"
#include "events/EventType.h"
#include "events/SdkEventRecorder.h"
#include "foundation/NotificationSender.h"
#include "foundation/SdkAppContext.h"
#include "foundation/SdkSettings.h"
#include "foundation/Tracer.h"
#include "foundation/LibraryQueue.h"
#include "kelto/LocationPlatform.h"

namespace kelto {

namespace {

// The class name and the object's address: tells one runner from another in the collector's lines.
std::string objectDescription(const void* self) {
  char text[96];
  std::snprintf(text, sizeof text, "<%s: %p>", PoiTriggerRunner::kLogSource, self);
  return text;
}

}  // namespace

PoiTriggerRunner::PoiTriggerRunner(std::shared_ptr<PoiTrigger> trigger,
                                   std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector,
                                   std::shared_ptr<IPoiPlaceDetector> poiPlaceDetector)
    : trigger_(std::move(trigger)),
      visitPlaceCollector_(std::move(visitPlaceCollector)),
      poiPlaceDetector_(std::move(poiPlaceDetector)) {}

void PoiTriggerRunner::start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
                             std::shared_ptr<IStateManager> stateManager) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (state_ == TriggerRunnerState::Started) return;
  state_ = TriggerRunnerState::Started;
  triggerFiredDelegate_ = std::move(fire);
  runnerContext_ = runnerContext;

  // The collector holds the runner as its strategy until it is stopped; the transition callback
  // holds it weakly, so a runner dropped without a stop is not kept alive by its own callback.
  const std::weak_ptr<PoiTriggerRunner> weakSelf = weak_from_this();
  auto bag = std::make_shared<VisitPlaceDetectorStartBag>(
      std::move(runnerContext), objectDescription(this),
      [weakSelf](const std::shared_ptr<PlaceTransitionArgs>& args) {
        if (auto self = weakSelf.lock()) self->transitionOccured(args);
      },
      weakSelf.lock(), SdkSettingsManager::timeToPullLocationOnVisit, LocationAccuracy::best, std::move(stateManager));
  if (visitPlaceCollector_) visitPlaceCollector_->start(bag);
}

void PoiTriggerRunner::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  state_ = TriggerRunnerState::Stopped;
  if (visitPlaceCollector_) visitPlaceCollector_->stop();
  triggerFiredDelegate_ = nullptr;
  runnerContext_ = nullptr;
}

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
  poiPlaceDetector_->calculate(
      trigger_, args,
      [completion = std::move(locationCheckedAgainstPlaces)](const std::shared_ptr<PlaceDetectionStrategyResult>& result) {
        // The tester may move on whatever the service found.
        NotificationSender::send(kLeaveNotification);
        if (completion) completion(result);
      });
}

void PoiTriggerRunner::transitionOccured(const std::shared_ptr<PlaceTransitionArgs>& args) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  Tracer::log(kLogSource, "fireTriggerOnLastPlaceEntered");
  const FireCallback fire = triggerFiredDelegate_;
  if (!fire || !args || args->places().empty()) return;

  SdkEventRecorder::instance().write(EventType::TriggerFired, trigger_ ? trigger_->details() : JsonValue::object());
  auto fired = std::make_shared<TriggerFiredInternalArgs>(SdkAppContext::getCurrentDate(), args->places(),
                                                          args->confidence());
  auto fireArgs = std::make_shared<TriggerRunnerFireArgs>(
      SdkAppContext::getCurrentDate(), std::vector<std::shared_ptr<TriggerFiredInternalArgs>>{std::move(fired)},
      args->confidence(), true);
  fire(fireArgs);
}

}  // namespace kelto
