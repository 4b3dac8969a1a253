#include "kelto/Recipe.h"

#include "foundation/Tracer.h"

namespace kelto {

namespace {

std::shared_ptr<Cooldown> recipeDefaultCooldown() {
  // Five minutes, not Cooldown::defaultCooldown's thirty: registered recipes rely on it.
  return Cooldown::create(5, CooldownTimeUnit::Minutes);
}

}  // namespace

Recipe::Recipe(std::string name, std::shared_ptr<Trigger> trigger, std::shared_ptr<TimeWindow> timeWindow,
               std::shared_ptr<Cooldown> cooldown)
    : name_(std::move(name)),
      trigger_(std::move(trigger)),
      timeWindow_(timeWindow ? std::move(timeWindow) : TimeWindow::allDay()),
      cooldown_(cooldown ? std::move(cooldown) : recipeDefaultCooldown()) {}

JsonValue Recipe::details() const {
  {
    std::lock_guard<std::mutex> lock(detailsMutex_);
    if (details_) return *details_;
  }
  JsonValue built = JsonValue::object({
      {"recipeName", name_},
      {"twStart", timeWindow_->from()},
      {"twEnd", timeWindow_->to()},
      {"cooldownOncePer", cooldown_->oncePer()},
      {"cooldownFrequency", rawValue(cooldown_->frequency())},
  });
  // The trigger's entries win over the recipe's own keys. Read outside the lock: the trigger
  // takes its own.
  if (trigger_) {
    const JsonValue triggerDetails = trigger_->details();
    for (const auto& key : triggerDetails.keys()) built.set(key, triggerDetails[key]);
  }
  std::lock_guard<std::mutex> lock(detailsMutex_);
  if (!details_) details_ = std::move(built);
  return *details_;
}

void Recipe::setDetails(JsonValue details) {
  std::lock_guard<std::mutex> lock(detailsMutex_);
  details_ = std::move(details);
}

std::shared_ptr<ITriggerRunner> Recipe::createTriggerRunner() const {
  std::shared_ptr<ITriggerRunner> runner = trigger_ ? trigger_->createRunner() : nullptr;
  if (!runner) Tracer::logError("Recipe", "createTriggerRunner", "trigger runner empty");
  return runner;
}

}  // namespace kelto
