#pragma once

#include <memory>
#include <string>

#include "kelto/Cooldown.h"
#include "kelto/JsonValue.h"
#include "kelto/TimeWindow.h"
#include "kelto/Trigger.h"

namespace kelto {

// What the host registers: a name, a trigger, a daily window and a cooldown. Immutable apart
// from the cached details.
class Recipe {
 public:
  // Without a window the recipe runs all day; without a cooldown it is blocked 5 minutes after
  // each fire.
  Recipe(std::string name, std::shared_ptr<Trigger> trigger, std::shared_ptr<TimeWindow> timeWindow = nullptr,
         std::shared_ptr<Cooldown> cooldown = nullptr);

  const std::string& name() const { return name_; }
  const std::shared_ptr<Trigger>& trigger() const { return trigger_; }
  const std::shared_ptr<TimeWindow>& timeWindow() const { return timeWindow_; }
  const std::shared_ptr<Cooldown>& cooldown() const { return cooldown_; }

  // "recipeName", "twStart", "twEnd", "cooldownOncePer", "cooldownFrequency", then the trigger's
  // details over them. Built at the first read and kept; safe from any thread.
  JsonValue details() const;
  void setDetails(JsonValue details);

 private:
  const std::string name_;
  const std::shared_ptr<Trigger> trigger_;
  const std::shared_ptr<TimeWindow> timeWindow_;
  const std::shared_ptr<Cooldown> cooldown_;
  struct Cache;
  const std::shared_ptr<Cache> cache_;
};

}  // namespace kelto
