#include "engine/PersonalizedTriggerRunnerEnterExit.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "detection/PersonalizedPlaceDetector.h"
#include "detection/VisitPlaceDetectorStartBag.h"
#include "engine/TriggerFiredInternalArgs.h"
#include "engine/TriggerRunnerFireArgs.h"
#include "events/EventType.h"
#include "events/SdkEventRecorder.h"
#include "foundation/SdkAppContext.h"
#include "foundation/SdkSettings.h"
#include "foundation/Tracer.h"
#include "foundation/LibraryQueue.h"
#include "kelto/LocationPlatform.h"
#include "sensing/VisitCallbackParams.h"

namespace kelto {

namespace {

// The class name and the object's address: tells one runner from another in the collector's lines.
std::string objectDescription(const void* self) {
  char text[96];
  std::snprintf(text, sizeof text, "<%s: %p>", PersonalizedTriggerRunnerEnterExit::kLogSource, self);
  return text;
}

}  // namespace

PersonalizedTriggerRunnerEnterExit::PersonalizedTriggerRunnerEnterExit(
    std::shared_ptr<PersonalizedPlaceTrigger> trigger, std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector)
    : trigger_(std::move(trigger)), visitPlaceCollector_(std::move(visitPlaceCollector)) {}

void PersonalizedTriggerRunnerEnterExit::start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
                                               std::shared_ptr<IStateManager> stateManager) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (state_ == TriggerRunnerState::Started) return;
  triggerFiredDelegate_ = std::move(fire);
  runnerContext_ = runnerContext;
  state_ = TriggerRunnerState::Started;

  // The collector holds the runner as its strategy until it is stopped; the transition callback
  // holds it weakly, so a runner dropped without a stop is not kept alive by its own callback.
  const std::weak_ptr<PersonalizedTriggerRunnerEnterExit> weakSelf = weak_from_this();
  auto bag = std::make_shared<VisitPlaceDetectorStartBag>(
      std::move(runnerContext), objectDescription(this),
      [weakSelf](const std::shared_ptr<PlaceTransitionArgs>& args) {
        if (auto self = weakSelf.lock()) self->transitionOccured(args);
      },
      weakSelf.lock(), SdkSettingsManager::timeToPullLocationOnVisit, LocationAccuracy::best, std::move(stateManager));
  if (visitPlaceCollector_) visitPlaceCollector_->start(bag);
}

void PersonalizedTriggerRunnerEnterExit::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  state_ = TriggerRunnerState::Stopped;
  if (visitPlaceCollector_) visitPlaceCollector_->stop();
  triggerFiredDelegate_ = nullptr;
  runnerContext_ = nullptr;
}

void PersonalizedTriggerRunnerEnterExit::visitOccurred(const std::shared_ptr<VisitLocationPullerArgs>& args,
                                                       Completion visitCheckedAgainstPlaces) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  const auto result = detectPlacesBeforeLocationPulling(args);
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
      if (place->location()->distanceFromLocation(*visitLocation) < toMeters(kNearPlaceKilometres)) {
        return std::make_shared<PlaceDetectionStrategyResult>(std::vector<std::shared_ptr<Place>>{},
                                                              ConfidenceLevel::Low);
      }
    }
  }
  return std::make_shared<PlaceDetectionStrategyResult>(std::vector<std::shared_ptr<Place>>{}, ConfidenceLevel::High);
}

void PersonalizedTriggerRunnerEnterExit::moreAccurateLocationPulled(const std::shared_ptr<VisitLocationPullerArgs>& args,
                                                                    Completion locationCheckedAgainstPlaces) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  // A new detector per check; the pending exchange keeps it and the completion alive.
  std::make_shared<PersonalizedPlaceDetector>()->detect(trigger_, args, std::move(locationCheckedAgainstPlaces));
}

void PersonalizedTriggerRunnerEnterExit::transitionOccured(const std::shared_ptr<PlaceTransitionArgs>& args) {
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
