#pragma once

#include <memory>
#include <vector>

#include "kelto/ConfidenceLevel.h"
#include "kelto/Date.h"
#include "kelto/Export.h"
#include "kelto/TriggerFiredArgs.h"

namespace kelto {

class Recipe;

// What the host's delegate receives when a recipe fires. The constructor's argument order
// differs from the field order on purpose (it is the order hosts already call it with).
class KELTO_API RecipeFiredArgs {
 public:
  RecipeFiredArgs(Date timestamp, std::shared_ptr<Recipe> recipe,
                  std::vector<std::shared_ptr<TriggerFiredArgs>> triggersFired, ConfidenceLevel confidenceLevel)
      : timestamp_(timestamp),
        recipe_(std::move(recipe)),
        confidenceLevel_(confidenceLevel),
        triggersFired_(std::move(triggersFired)) {}

  Date timestamp() const { return timestamp_; }
  // The registered recipe object that fired.
  const std::shared_ptr<Recipe>& recipe() const { return recipe_; }
  ConfidenceLevel confidenceLevel() const { return confidenceLevel_; }
  const std::vector<std::shared_ptr<TriggerFiredArgs>>& triggersFired() const { return triggersFired_; }

 private:
  const Date timestamp_;
  const std::shared_ptr<Recipe> recipe_;
  const ConfidenceLevel confidenceLevel_;
  const std::vector<std::shared_ptr<TriggerFiredArgs>> triggersFired_;
};

}  // namespace kelto
