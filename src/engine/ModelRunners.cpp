#include "engine/ModelRunners.h"

#include "engine/CooldownEnforcer.h"
#include "engine/TimeWindowRunner.h"
#include "engine/TriggerRunnerConditionWrapper.h"
#include "foundation/Tracer.h"
#include "kelto/Recipe.h"
#include "recipe/ITriggerInternal.h"
#include "recipe/ModelAccess.h"

namespace kelto {

std::shared_ptr<ITriggerRunner> ModelRunners::createRunner(const Trigger& trigger) {
  const auto& internalTrigger = ModelAccess::toTriggerInternal(trigger);
  if (!internalTrigger) {
    Tracer::logError("Trigger", "createRunner", "no place trigger");
    return nullptr;
  }
  std::shared_ptr<ITriggerRunner> runner = internalTrigger->createTriggerRunner();
  if (!runner) return nullptr;
  // Each chain gets engine conditions of its own: a condition holds the answer of the evaluation
  // in progress, and two recipes over one trigger must never share it.
  for (const auto& condition : trigger.conditionalElements()) {
    auto modifier = ModelAccess::makeInternalModifier(*condition);
    if (!modifier) {
      // A chain without one of its conditions would fire where the host asked it not to.
      Tracer::logError("Trigger", "createRunner", "a condition built no engine condition");
      return nullptr;
    }
    runner = std::make_shared<TriggerRunnerConditionWrapper>(std::move(runner), std::move(modifier));
  }
  return runner;
}

std::shared_ptr<ITriggerRunner> ModelRunners::createTriggerRunner(const Recipe& recipe) {
  std::shared_ptr<ITriggerRunner> runner = recipe.trigger() ? createRunner(*recipe.trigger()) : nullptr;
  if (!runner) Tracer::logError("Recipe", "createTriggerRunner", "trigger runner empty");
  return runner;
}

std::shared_ptr<TimeWindowRunner> ModelRunners::createRunner(const TimeWindow& timeWindow,
                                                             const std::shared_ptr<Recipe>& recipe) {
  std::shared_ptr<TimeWindow> window = recipe ? recipe->timeWindow() : nullptr;
  if (!window) window = TimeWindow::create(timeWindow.from(), timeWindow.to());
  return std::make_shared<TimeWindowRunner>(std::move(window));
}

std::shared_ptr<CooldownEnforcer> ModelRunners::createRunner(const Cooldown& cooldown, const std::shared_ptr<Recipe>&,
                                                             const std::shared_ptr<IStateManager>& stateManager) {
  std::shared_ptr<const Cooldown> held = cooldown.weak_from_this().lock();
  // Every cooldown comes from a factory and so is shared; a copy keeps the enforcer correct anyway.
  auto self =
      held ? std::const_pointer_cast<Cooldown>(held) : Cooldown::create(cooldown.oncePer(), cooldown.frequency());
  return std::make_shared<CooldownEnforcer>(stateManager, std::move(self));
}

}  // namespace kelto
