#include "engine/VisitTriggerRunner.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "detection/PlaceTransitionArgs.h"
#include "detection/VisitPlaceDetectorStartBag.h"
#include "engine/TriggerFiredInternalArgs.h"
#include "engine/TriggerRunnerFireArgs.h"
#include "events/EventType.h"
#include "events/SdkEventRecorder.h"
#include "foundation/IRunnerContext.h"
#include "foundation/LibraryQueue.h"
#include "foundation/SdkAppContext.h"
#include "foundation/SdkSettings.h"
#include "foundation/Tracer.h"
#include "kelto/LocationPlatform.h"

namespace kelto {

VisitTriggerRunner::VisitTriggerRunner(const char* logSource, const char* fireMethod,
                                       std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector)
    : logSource_(logSource), fireMethod_(fireMethod), visitPlaceCollector_(std::move(visitPlaceCollector)) {}

std::string VisitTriggerRunner::outerLogSource() const {
  char text[96];
  std::snprintf(text, sizeof text, "<%s: %p>", logSource_, static_cast<const void*>(this));
  return text;
}

void VisitTriggerRunner::start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
                               std::shared_ptr<IStateManager> stateManager) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (state_ == TriggerRunnerState::Started) return;
  state_ = TriggerRunnerState::Started;
  triggerFiredDelegate_ = std::move(fire);
  runnerContext_ = runnerContext;

  // The collector holds the runner as its strategy until it is stopped; the transition callback
  // holds it weakly, so a runner dropped without a stop is not kept alive by its own callback.
  const std::weak_ptr<VisitTriggerRunner> weakSelf = weak_from_this();
  auto bag = std::make_shared<VisitPlaceDetectorStartBag>(
      std::move(runnerContext), outerLogSource(),
      [weakSelf](const std::shared_ptr<PlaceTransitionArgs>& args) {
        if (auto self = weakSelf.lock()) self->transitionOccured(args);
      },
      weakSelf.lock(), SdkSettingsManager::timeToPullLocationOnVisit, LocationAccuracy::best, std::move(stateManager));
  if (visitPlaceCollector_) visitPlaceCollector_->start(bag);
}

void VisitTriggerRunner::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  // The collector may drop its last hold on this runner while it stops.
  const auto self = weak_from_this().lock();
  state_ = TriggerRunnerState::Stopped;
  if (visitPlaceCollector_) visitPlaceCollector_->stop();
  triggerFiredDelegate_ = nullptr;
  runnerContext_ = nullptr;
}

void VisitTriggerRunner::transitionOccured(const std::shared_ptr<PlaceTransitionArgs>& args) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  // The fire may stop the recipe, dropping the last hold on this runner.
  const auto self = weak_from_this().lock();
  Tracer::log(logSource_, fireMethod_);
  const FireCallback fire = triggerFiredDelegate_;
  if (!fire || !args || args->places().empty()) return;

  if (runnerContext_) runnerContext_->eventRecorder().write(EventType::TriggerFired, triggerDetails());
  auto fired =
      std::make_shared<TriggerFiredInternalArgs>(SdkAppContext::getCurrentDate(), args->places(), args->confidence());
  auto fireArgs = std::make_shared<TriggerRunnerFireArgs>(
      SdkAppContext::getCurrentDate(), std::vector<std::shared_ptr<TriggerFiredInternalArgs>>{std::move(fired)},
      args->confidence(), true);
  fire(fireArgs);
}

}  // namespace kelto
