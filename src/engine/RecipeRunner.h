#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "engine/ITriggerRunner.h"
#include "kelto/JsonValue.h"
#include "kelto/Recipe.h"
#include "kelto/RecipeFiredDelegate.h"

namespace kelto {

class CooldownEnforcer;
class IRunnerContext;
class RecipeStateManager;
class SdkEventRecorder;
class TimeWindowRunner;

// The engine behind one registered recipe. It keeps the recipe's trigger runner chain started
// exactly while the recipe is started, inside its daily window and allowed by its cooldown, and
// turns each satisfied fire into a cooldown stamp, a RecipeFired event and a call of the host's
// delegate on the main queue. Make it with std::make_shared. Everything runs on the library's
// queue and takes no lock; calls nest (reading a gate may run its change handler), so every step
// relies on the two flags.
class RecipeRunner : public std::enable_shared_from_this<RecipeRunner> {
 public:
  // The chain comes from the recipe's trigger (it may yield none). The runner records through
  // the given recorder, with or without a context, also once its context is gone (a recorder
  // is never destroyed).
  RecipeRunner(std::shared_ptr<Recipe> recipe, const SdkEventRecorder& eventRecorder);
  RecipeRunner(std::shared_ptr<Recipe> recipe, std::shared_ptr<ITriggerRunner> triggerRunner,
               const SdkEventRecorder& eventRecorder);

  const std::shared_ptr<Recipe>& recipe() const { return recipe_; }
  bool areTriggersRunning() const { return areTriggersRunning_; }
  void setAreTriggersRunning(bool running) { areTriggersRunning_ = running; }
  bool isRecipeStarted() const { return isRecipeStarted_; }
  // Safe from any thread: the test utility reads it on the host's.
  std::shared_ptr<RecipeFiredDelegate> getDelegate() const { return delegate_.load(); }
  const std::shared_ptr<ITriggerRunner>& triggerRunner() const { return triggerRunner_; }
  const std::shared_ptr<TimeWindowRunner>& timeWindowRunner() const { return timeWindowRunner_; }
  const std::shared_ptr<CooldownEnforcer>& cooldownEnforcer() const { return cooldownEnforcer_; }
  const std::shared_ptr<IStateManager>& stateManager() const { return stateManager_; }

  // False, doing nothing, without a trigger runner. A start while started changes nothing.
  bool start(std::shared_ptr<RecipeFiredDelegate> delegate, std::shared_ptr<IRunnerContext> runnerContext);
  // Stops the gates and the chain; the recipe's persisted cooldown time and departure places are
  // erased (they belong to a recipe that is no longer registered).
  void stop();
  // Stops as stop() does but keeps what the recipe persisted, for the runner that replaces this
  // one under the same name: it restores them when it starts.
  void stopKeepingPersistedState();

  void onMatchesTimeWindowChanged();
  void onFrequencyStateChanged();
  // The fire callback handed to the trigger runner chain.
  void fired(const std::shared_ptr<TriggerRunnerFireArgs>& args);

  // "name", "recipe" (the recipe's details) and "triggerRunner" (the chain's desc, or "nil").
  JsonValue triggerDetails() const;

 private:
  void evaluateStartStopTriggers();
  void startTriggers();
  void stopTriggers();

  // Written on the library's queue at start and stop, read from any thread.
  std::atomic<std::shared_ptr<RecipeFiredDelegate>> delegate_;
  std::shared_ptr<IRunnerContext> runnerContext_;
  bool areTriggersRunning_ = false;
  bool isRecipeStarted_ = false;
  const std::shared_ptr<Recipe> recipe_;
  const std::shared_ptr<RecipeStateManager> recipeStateManager_;
  const std::shared_ptr<IStateManager> stateManager_;
  const std::shared_ptr<TimeWindowRunner> timeWindowRunner_;
  const std::shared_ptr<CooldownEnforcer> cooldownEnforcer_;
  const std::shared_ptr<ITriggerRunner> triggerRunner_;
  const SdkEventRecorder& eventRecorder_;
};

}  // namespace kelto
