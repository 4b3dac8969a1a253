#pragma once

#include <memory>

namespace kelto {

class Cooldown;
class CooldownEnforcer;
class IStateManager;
class ITriggerRunner;
class Recipe;
class TimeWindow;
class TimeWindowRunner;
class Trigger;

// The runners the engine builds from a host's recipe model, under the model's own names. A host
// never builds a runner, so these live here instead of on the model's public classes.
struct ModelRunners {
  ModelRunners() = delete;

  // A new runner chain at every call: the place trigger's runner wrapped once per condition, the
  // first condition innermost. Nothing when the place trigger yields no runner, or a condition
  // builds no engine object.
  static std::shared_ptr<ITriggerRunner> createRunner(const Trigger& trigger);
  // The recipe's trigger's runner chain, or nothing (logged as an error).
  static std::shared_ptr<ITriggerRunner> createTriggerRunner(const Recipe& recipe);
  // The runner that follows whether the current hour lies in the recipe's window; without a
  // recipe it follows this window itself.
  static std::shared_ptr<TimeWindowRunner> createRunner(const TimeWindow& timeWindow,
                                                        const std::shared_ptr<Recipe>& recipe);
  // The enforcer over the recipe's state store; the recipe is not used.
  static std::shared_ptr<CooldownEnforcer> createRunner(const Cooldown& cooldown, const std::shared_ptr<Recipe>& recipe,
                                                        const std::shared_ptr<IStateManager>& stateManager);
};

}  // namespace kelto
