/*
 * Carries one fire, unchanged after construction, from a trigger runner to its callback, and
 * converts the internal trigger records into the public event for a given recipe.
 */
#pragma once

#include <memory>
#include <vector>

#include "engine/TriggerFiredInternalArgs.h"
#include "kelto/ConfidenceLevel.h"
#include "kelto/Date.h"
#include "kelto/RecipeFiredArgs.h"

namespace kelto {

class Recipe;

// What a trigger runner hands to its fire callback. Only a fire whose triggers are satisfied
// reaches the cooldown, the RecipeFired event and the delegate.
class TriggerRunnerFireArgs {
 public:
  TriggerRunnerFireArgs(Date timestamp, std::vector<std::shared_ptr<TriggerFiredInternalArgs>> triggersFired,
                        ConfidenceLevel confidenceLevel, bool triggersSatisfied)
      : timestamp_(timestamp),
        confidenceLevel_(confidenceLevel),
        triggersFired_(std::move(triggersFired)),
        triggersSatisfied_(triggersSatisfied) {}

  Date timestamp() const { return timestamp_; }
  ConfidenceLevel confidenceLevel() const { return confidenceLevel_; }
  const std::vector<std::shared_ptr<TriggerFiredInternalArgs>>& triggersFired() const { return triggersFired_; }
  bool triggersSatisfied() const { return triggersSatisfied_; }

  // Builds a new event on each call, with the triggers in their stored order; an empty list gives
  // an event without triggers. It does not look at triggersSatisfied_, so the caller must check
  // that first, and no stored pointer may be null.
  std::shared_ptr<RecipeFiredArgs> createRecipeFiredEventForRecipe(const std::shared_ptr<Recipe>& recipe) const {
    std::vector<std::shared_ptr<TriggerFiredArgs>> external;
    external.reserve(triggersFired_.size());
    for (const auto& fired : triggersFired_) external.push_back(fired->createExternalEvent());
    return std::make_shared<RecipeFiredArgs>(timestamp_, recipe, std::move(external), confidenceLevel_);
  }

 private:
  // Const members rule out assignment and turn a move into a copy of the vector.
  const Date timestamp_;
  const ConfidenceLevel confidenceLevel_;
  const std::vector<std::shared_ptr<TriggerFiredInternalArgs>> triggersFired_;
  const bool triggersSatisfied_;
};

}  // namespace kelto
