#pragma once

#include <memory>

#include "kelto/ActivityType.h"
#include "kelto/JsonValue.h"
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

std::shared_ptr<IConditionalElementInternal> createActivityCondition(ActivityType activityType);
std::shared_ptr<IConditionalElementInternal> createFartherThanCondition(RegionSource regions, JsonValue details);

}  // namespace runnerFactory

}  // namespace kelto
