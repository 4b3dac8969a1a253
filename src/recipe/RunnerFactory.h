#pragma once

#include <memory>

#include "kelto/ActivityType.h"
#include "kelto/JsonValue.h"
#include "foundation/Tracer.h"
#include "recipe/FartherThanRegions.h"

namespace kelto {

class CustomGeofenceTrigger;
class IConditionalElementInternal;
class ITriggerRunner;
class PersonalizedPlaceTrigger;
class PoiTrigger;

// The engine objects the recipe model builds. The engine defines these (src/engine/RunnerFactory.cpp):
// the model names here what it needs, so the model never includes the engine while the engine's
// runners read the model.
namespace runnerFactory {

// A new runner over the trigger, or nothing when the trigger cannot run (logged under the
// trigger's own name).
std::shared_ptr<ITriggerRunner> createTriggerRunner(const std::shared_ptr<CustomGeofenceTrigger>& trigger);
std::shared_ptr<ITriggerRunner> createTriggerRunner(const std::shared_ptr<PersonalizedPlaceTrigger>& trigger);
std::shared_ptr<ITriggerRunner> createTriggerRunner(const std::shared_ptr<PoiTrigger>& trigger);

// The runner over a place trigger of the model, which must be held by a shared pointer: the
// runners keep the trigger alive while they read it.
template <class PlaceTrigger>
std::shared_ptr<ITriggerRunner> createTriggerRunnerFor(const PlaceTrigger& trigger, const char* source) {
  auto self = std::const_pointer_cast<PlaceTrigger>(trigger.weak_from_this().lock());
  if (!self) {
    Tracer::logError(source, "createRunner", "the trigger is not held by a shared pointer");
    return nullptr;
  }
  return createTriggerRunner(self);
}

std::shared_ptr<IConditionalElementInternal> createActivityCondition(ActivityType activityType);
std::shared_ptr<IConditionalElementInternal> createFartherThanCondition(RegionSource regions, JsonValue details);

}  // namespace runnerFactory

}  // namespace kelto
