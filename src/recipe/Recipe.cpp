/*
 * Combines a name, a trigger, a time window and a cooldown into a recipe and describes them as one
 * flat object. The constructor fills in a missing window or cooldown, which lets details() read
 * both without a check.
 */
#include "kelto/Recipe.h"

#include "foundation/CachedDetails.h"

namespace kelto {

namespace {

std::shared_ptr<Cooldown> recipeDefaultCooldown() {
  // Five minutes, not Cooldown::defaultCooldown's thirty: registered recipes rely on it.
  return Cooldown::create(5, CooldownTimeUnit::Minutes);
}

}  // namespace

// Held through a shared pointer, so a memberwise copy of a recipe uses the same kept details and a
// setDetails() on one shows in the other.
struct Recipe::Cache {
  CachedDetails details;
};

// A missing trigger has no default and stays null, which is why details() tests it.
Recipe::Recipe(std::string name, std::shared_ptr<Trigger> trigger, std::shared_ptr<TimeWindow> timeWindow,
               std::shared_ptr<Cooldown> cooldown)
    : name_(std::move(name)),
      trigger_(std::move(trigger)),
      timeWindow_(timeWindow ? std::move(timeWindow) : TimeWindow::allDay()),
      cooldown_(cooldown ? std::move(cooldown) : recipeDefaultCooldown()),
      cache_(std::make_shared<Cache>()) {}

JsonValue Recipe::details() const {
  return cache_->details.get([this] {
    JsonValue built = JsonValue::object({
        {"recipeName", name_},
        {"twStart", timeWindow_->from()},
        {"twEnd", timeWindow_->to()},
        {"cooldownOncePer", cooldown_->oncePer()},
        {"cooldownFrequency", rawValue(cooldown_->frequency())},
    });
    // The trigger's entries win over the recipe's own keys.
    if (trigger_) {
      const JsonValue triggerDetails = trigger_->details();
      // Keys are copied to the top level, so a trigger entry named "recipeName" would replace the
      // recipe's name.
      for (const auto& key : triggerDetails.keys()) built.set(key, triggerDetails[key]);
    }
    return built;
  });
}

void Recipe::setDetails(JsonValue details) { cache_->details.set(std::move(details)); }

}  // namespace kelto
