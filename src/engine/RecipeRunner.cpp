#include "engine/RecipeRunner.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "detection/ExitVisitPlaceDataCollector.h"
#include "engine/CooldownEnforcer.h"
#include "engine/ModelRunners.h"
#include "foundation/LibraryQueue.h"
#include "engine/TimeWindowRunner.h"
#include "events/SdkEventRecorder.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/Tracer.h"
#include "scheduling/WakeLock.h"
#include "platform/UserDefaults.h"
#include "state/RecipeStateManager.h"

namespace kelto {

namespace {

constexpr const char* kSource = "RecipeRunner";
constexpr double kFireWakeLockInterval = 10.0;

std::shared_ptr<TimeWindowRunner> makeTimeWindowRunner(const std::shared_ptr<Recipe>& recipe) {
  std::shared_ptr<TimeWindowRunner> runner;
  if (recipe && recipe->timeWindow()) runner = ModelRunners::createRunner(*recipe->timeWindow(), recipe);
  // A recipe always has a window; all day is what one without would mean.
  if (!runner)
    runner = std::make_shared<TimeWindowRunner>(recipe && recipe->timeWindow() ? recipe->timeWindow()
                                                                               : TimeWindow::allDay());
  return runner;
}

std::shared_ptr<CooldownEnforcer> makeCooldownEnforcer(const std::shared_ptr<Recipe>& recipe,
                                                       const std::shared_ptr<IStateManager>& stateManager) {
  std::shared_ptr<CooldownEnforcer> enforcer;
  if (recipe && recipe->cooldown()) enforcer = ModelRunners::createRunner(*recipe->cooldown(), recipe, stateManager);
  if (!enforcer) enforcer = std::make_shared<CooldownEnforcer>(stateManager, recipe ? recipe->cooldown() : nullptr);
  return enforcer;
}

// The user-defaults entries a recipe of this name persists: the cooldown's fire time and the
// departure places, each with the time it was saved.
std::vector<std::string> persistedKeys(const RecipeStateManager& store) {
  return {
      store.createKey(CooldownEnforcer::kClassName, CooldownEnforcer::kLastTriggerFireTimeKey),
      store.createTimeSavedKey(CooldownEnforcer::kClassName, CooldownEnforcer::kLastTriggerFireTimeKey),
      store.createKey(ExitVisitPlaceDataCollector::kClassName, ExitVisitPlaceDataCollector::kLastPlacesEnteredKey),
      store.createTimeSavedKey(ExitVisitPlaceDataCollector::kClassName,
                               ExitVisitPlaceDataCollector::kLastPlacesEnteredKey),
  };
}

}  // namespace

RecipeRunner::RecipeRunner(std::shared_ptr<Recipe> recipe, const SdkEventRecorder& eventRecorder)
    : RecipeRunner(recipe, recipe ? ModelRunners::createTriggerRunner(*recipe) : nullptr, eventRecorder) {}

RecipeRunner::RecipeRunner(std::shared_ptr<Recipe> recipe, std::shared_ptr<ITriggerRunner> triggerRunner,
                           const SdkEventRecorder& eventRecorder)
    : recipe_(std::move(recipe)),
      recipeStateManager_(std::make_shared<RecipeStateManager>(recipe_ ? recipe_->name() : std::string())),
      stateManager_(recipeStateManager_),
      timeWindowRunner_(makeTimeWindowRunner(recipe_)),
      cooldownEnforcer_(makeCooldownEnforcer(recipe_, stateManager_)),
      triggerRunner_(std::move(triggerRunner)),
      eventRecorder_(eventRecorder) {}

JsonValue RecipeRunner::triggerDetails() const {
  JsonValue details = JsonValue::object();
  details.set("name", JsonValue(recipe_ ? recipe_->name() : std::string()));
  details.set("recipe", recipe_ ? recipe_->details() : JsonValue::object());
  details.set("triggerRunner", JsonValue(triggerRunner_ ? triggerRunner_->desc() : std::string("nil")));
  return details;
}

bool RecipeRunner::start(std::shared_ptr<RecipeFiredDelegate> delegate, std::shared_ptr<IRunnerContext> runnerContext) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (!triggerRunner_) return false;
  auto self = shared_from_this();
  Tracer::log(kSource, "start");
  if (isRecipeStarted_) return true;
  isRecipeStarted_ = true;
  runnerContext_ = runnerContext;
  delegate_.store(std::move(delegate));

  std::weak_ptr<RecipeRunner> weakSelf = self;
  timeWindowRunner_->start(runnerContext, [weakSelf] {
    if (auto runner = weakSelf.lock()) runner->onMatchesTimeWindowChanged();
  });
  cooldownEnforcer_->start(runnerContext, [weakSelf] {
    if (auto runner = weakSelf.lock()) runner->onFrequencyStateChanged();
  });
  evaluateStartStopTriggers();
  return true;
}

void RecipeRunner::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (!isRecipeStarted_) return;
  auto self = shared_from_this();
  isRecipeStarted_ = false;
  timeWindowRunner_->stop();
  cooldownEnforcer_->stop();
  stopTriggers();
  delegate_.store(nullptr);
  runnerContext_.reset();
}

void RecipeRunner::stopKeepingPersistedState() {
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  // The stop erases what the recipe persisted and the values are written back after it: one
  // transaction, so a crash in between loses none of them.
  platform::UserDefaults::Batch keeping(defaults);
  const std::vector<std::string> keys = persistedKeys(*recipeStateManager_);
  std::vector<std::optional<platform::DefaultsValue>> kept;
  kept.reserve(keys.size());
  for (const auto& key : keys) kept.push_back(defaults.object(key));
  stop();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (kept[i]) defaults.setObject(keys[i], *kept[i]);
  }
}

void RecipeRunner::onMatchesTimeWindowChanged() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  eventRecorder_.write(EventType::TimeWindowChange, triggerDetails());
  evaluateStartStopTriggers();
}

void RecipeRunner::onFrequencyStateChanged() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  auto self = shared_from_this();
  eventRecorder_.write(EventType::CooldownFinished, triggerDetails());
  evaluateStartStopTriggers();
}

void RecipeRunner::evaluateStartStopTriggers() {
  if (!isRecipeStarted_) return;
  auto self = shared_from_this();
  // Each read may run a change handler, which evaluates again before the read returns; the
  // flags make the outer evaluation find the work already done.
  if (timeWindowRunner_->isWithinTimeWindow() && isRecipeStarted_ && cooldownEnforcer_->areTriggersAllowedToFire()) {
    startTriggers();
  } else {
    stopTriggers();
  }
}

void RecipeRunner::startTriggers() {
  if (areTriggersRunning_ || !runnerContext_ || !isRecipeStarted_ || !triggerRunner_) return;
  areTriggersRunning_ = true;
  Tracer::log(kSource, "startInternal");
  std::weak_ptr<RecipeRunner> weakSelf = weak_from_this();
  triggerRunner_->start(
      [weakSelf](const std::shared_ptr<TriggerRunnerFireArgs>& args) {
        if (auto runner = weakSelf.lock()) runner->fired(args);
      },
      runnerContext_, stateManager_);
}

void RecipeRunner::stopTriggers() {
  if (!areTriggersRunning_) return;
  areTriggersRunning_ = false;
  Tracer::log(kSource, "stopInternal");
  if (triggerRunner_) triggerRunner_->stop();
}

void RecipeRunner::fired(const std::shared_ptr<TriggerRunnerFireArgs>& args) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (!args || !args->triggersSatisfied()) return;
  if (!runnerContext_) return;
  auto self = shared_from_this();
  // An edge may have passed since the last reading: a recipe outside its window does not fire.
  // A change found here records TimeWindowChange and stops the chain as any other does.
  if (!timeWindowRunner_->isWithinTimeWindow() || !runnerContext_) return;
  // Copied: the cooldown's change below stops the chain, and nothing here may depend on what the
  // stop clears.
  std::shared_ptr<IRunnerContext> context = runnerContext_;
  WakeLock::runWithExtendedTime(context, kFireWakeLockInterval, [this, &args] {
    cooldownEnforcer_->triggerFired();
    eventRecorder_.write(EventType::RecipeFired, triggerDetails());
    std::shared_ptr<RecipeFiredDelegate> delegate = delegate_.load();
    if (!delegate) return;
    std::shared_ptr<Recipe> recipe = recipe_;
    std::shared_ptr<TriggerRunnerFireArgs> fireArgs = args;
    DefaultOperationDispatcher::dispatchOnMainQueue([delegate, recipe, fireArgs] {
      // The host's code: whatever it throws stays on this side of the library.
      try {
        delegate->recipeFired(fireArgs->createRecipeFiredEventForRecipe(recipe));
      } catch (const std::exception& e) {
        traceError(std::string("RecipeRunner.fired : the host's delegate failed: ") + e.what());
      } catch (...) {
        traceError("RecipeRunner.fired : the host's delegate failed");
      }
    });
  });
}

}  // namespace kelto
