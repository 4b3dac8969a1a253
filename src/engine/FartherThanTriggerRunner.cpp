/*
 * Turns each answer of the detector into one fire of the trigger, satisfied or not. start hands
 * the detector two closures: one that yields the widened regions, built anew at each call, and one
 * that takes its answers to transitionChangeOccured. The fire callback is held from start to stop,
 * and an answer that comes while none is held is dropped.
 */
#include "engine/FartherThanTriggerRunner.h"

#include <utility>

#include "engine/FartherThanAllRegionsDetector.h"
#include "foundation/IRunnerContext.h"
#include "foundation/LibraryQueue.h"
#include "engine/TriggerFiredInternalArgs.h"
#include "events/EventType.h"
#include "events/SdkEventRecorder.h"
#include "foundation/SdkAppContext.h"
#include "foundation/Tracer.h"
#include "kelto/ConfidenceLevel.h"

namespace kelto {

FartherThanTriggerRunner::FartherThanTriggerRunner(std::shared_ptr<IWellKnownPlacesTriggerInternal> trigger,
                                                   double radius)
    : trigger_(std::move(trigger)), detector_(std::make_shared<FartherThanAllRegionsDetector>()), radius_(radius) {}

std::string FartherThanTriggerRunner::desc() const { return kLogSource; }

void FartherThanTriggerRunner::start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
                                     std::shared_ptr<IStateManager>) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  Tracer::log(kLogSource, "start");
  // A second start keeps the first callback and context; the new ones are dropped.
  if (state_ == TriggerRunnerState::Started) return;
  state_ = TriggerRunnerState::Started;
  triggerFired_ = std::move(fire);
  // Read before the context is moved into the detector below, which leaves the parameter empty.
  eventRecorder_ = runnerContext ? &runnerContext->eventRecorder() : nullptr;
  // The detector lives inside this runner, so it refers back weakly.
  std::weak_ptr<FartherThanTriggerRunner> weak = weak_from_this();
  detector_->start(
      [weak] {
        auto self = weak.lock();
        return self ? self->getRegions() : std::vector<std::shared_ptr<Region>>();
      },
      std::move(runnerContext),
      [weak](const std::shared_ptr<FartherThanAllRegionsArgs>& args) {
        if (auto self = weak.lock()) self->transitionChangeOccured(args);
      });
}

void FartherThanTriggerRunner::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  Tracer::log(kLogSource, "stop");
  state_ = TriggerRunnerState::Stopped;
  // Cleared before the detector stops, so an answer delivered during its stop fires nothing.
  triggerFired_.reset();
  detector_->stop();
}

std::vector<std::shared_ptr<Region>> FartherThanTriggerRunner::getRegions() const {
  std::vector<std::shared_ptr<Region>> regions;
  if (!trigger_) return regions;
  // A place without a region, or whose region yields no widened one, is left out, so the list may
  // be shorter than the places.
  for (const auto& place : trigger_->getPlaces()) {
    if (!place) continue;
    auto region = place->getRegion();
    if (!region) continue;
    if (auto widened = region->addRadius(radius_)) regions.push_back(std::move(widened));
  }
  return regions;
}

void FartherThanTriggerRunner::transitionChangeOccured(const std::shared_ptr<FartherThanAllRegionsArgs>& args) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (!triggerFired_ || !*triggerFired_ || !args || !trigger_) return;
  auto self = weak_from_this().lock();  // the fire may stop and release this runner
  // Copied, since a stop from inside the fire resets the member while the callback is still
  // running.
  const FireCallback fire = *triggerFired_;
  const bool farther = args->allRegionsAreFarther();
  if (farther) {
    // Built at the first satisfied answer and reused after that, even across a stop and a new
    // start.
    if (!triggerDetails_) {
      JsonValue details = trigger_->details();
      if (!details.isObject()) details = JsonValue::object();
      details.set("source", kLogSource);
      triggerDetails_ = std::move(details);
    }
    if (eventRecorder_) eventRecorder_->write(EventType::TriggerFired, *triggerDetails_);
  }
  auto fired = std::make_shared<TriggerFiredInternalArgs>(SdkAppContext::getCurrentDate(), trigger_->getPlaces(),
                                                          ConfidenceLevel::Medium);
  // Unsatisfied answers go out as well, with farther false; RecipeRunner::fired drops those.
  fire(std::make_shared<TriggerRunnerFireArgs>(SdkAppContext::getCurrentDate(),
                                               std::vector<std::shared_ptr<TriggerFiredInternalArgs>>{fired},
                                               ConfidenceLevel::Medium, farther));
}

}  // namespace kelto
