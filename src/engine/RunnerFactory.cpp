/*
 * Turns triggers and conditions into the engine objects that run them; nothing is started here.
 * The custom geofence and personalized place triggers share one template, which picks a visit
 * runner or a distance runner by the radius, while the PoiTrigger overload checks the transition
 * itself. A combination that cannot be followed is logged and gives a null runner, so callers must
 * be ready for none. Triggers are dereferenced at once and must not be null.
 */
#include "recipe/RunnerFactory.h"

#include <string>

#include "detection/EnterVisitPlaceDataCollector.h"
#include "detection/ExitVisitPlaceDataCollector.h"
#include "detection/PoiPlaceOnServerDetector.h"
#include "engine/ActivityCondition.h"
#include "engine/CustomGeofenceTriggerRunnerEnterExit.h"
#include "engine/FartherThanTriggerModifier.h"
#include "engine/FartherThanTriggerRunner.h"
#include "engine/PersonalizedTriggerRunnerEnterExit.h"
#include "engine/PoiTriggerRunner.h"
#include "foundation/Tracer.h"
#include "recipe/CustomGeofenceTrigger.h"
#include "recipe/PersonalizedPlaceTrigger.h"
#include "recipe/PoiTrigger.h"

namespace kelto::runnerFactory {

namespace {

// Leaving needs the place the visit arrived at, so its collector wraps an arrival's.
std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector(TransitionType transitionType) {
  // Tests for Exit alone: every other value gets the arrival collector, so a caller that must
  // refuse other values checks before calling.
  if (transitionType == TransitionType::Exit) {
    return std::make_shared<ExitVisitPlaceDataCollector>(std::make_shared<EnterVisitPlaceDataCollector>());
  }
  return std::make_shared<EnterVisitPlaceDataCollector>();
}

// A trigger over places known before any visit: without a positive radius it follows visits at
// the places; with one, only leaving by that distance can be followed.
template <class VisitRunner, class Trigger>
std::shared_ptr<ITriggerRunner> wellKnownPlacesRunner(const char* source, const std::shared_ptr<Trigger>& trigger) {
  const std::optional<double>& radius = trigger->radiusMeters();
  // Written as a negated comparison so that NaN counts as no radius too. An unset radius, 0 or -5
  // leads to the visit runner; 200 goes on to the transition check below.
  if (!radius || !(*radius > 0)) {
    return std::make_shared<VisitRunner>(trigger, visitPlaceCollector(trigger->transitionType()));
  }
  if (trigger->transitionType() == TransitionType::Exit) {
    return std::make_shared<FartherThanTriggerRunner>(trigger, *radius);
  }
  Tracer::logError(source, "createRunner", "Enter cannot be used with a radius.");
  return nullptr;
}

}  // namespace

std::shared_ptr<ITriggerRunner> createTriggerRunner(const std::shared_ptr<CustomGeofenceTrigger>& trigger) {
  return wellKnownPlacesRunner<CustomGeofenceTriggerRunnerEnterExit>("CustomGeofenceTrigger", trigger);
}

std::shared_ptr<ITriggerRunner> createTriggerRunner(const std::shared_ptr<PersonalizedPlaceTrigger>& trigger) {
  return wellKnownPlacesRunner<PersonalizedTriggerRunnerEnterExit>("PersonalizedPlaceTrigger", trigger);
}

std::shared_ptr<ITriggerRunner> createTriggerRunner(const std::shared_ptr<PoiTrigger>& trigger) {
  const TransitionType transitionType = trigger->transitionType();
  // Without this check, a value that is neither Enter nor Exit would be followed as an arrival,
  // since visitPlaceCollector falls back to that.
  if (transitionType != TransitionType::Enter && transitionType != TransitionType::Exit) {
    Tracer::logError("PoiTrigger", "createRunner", "No case for " + std::to_string(rawValue(transitionType)));
    return nullptr;
  }
  return std::make_shared<PoiTriggerRunner>(trigger, visitPlaceCollector(transitionType),
                                            std::make_shared<PoiPlaceOnServerDetector>());
}

std::shared_ptr<IConditionalElementInternal> createActivityCondition(ActivityType activityType) {
  return std::make_shared<ActivityCondition>(activityType);
}

std::shared_ptr<IConditionalElementInternal> createFartherThanCondition(RegionSource regions, JsonValue details) {
  return std::make_shared<FartherThanTriggerModifier>(std::move(regions), std::move(details));
}

}  // namespace kelto::runnerFactory
