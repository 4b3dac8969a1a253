#pragma once

#include <memory>
#include <string>

#include "engine/ITriggerRunner.h"
#include "api/recipe/IConditionalElementInternal.h"

namespace kelto {

// Passes a fire of its inner runner on only when its condition holds.
class TriggerRunnerConditionWrapper final : public ITriggerRunner, public std::enable_shared_from_this<TriggerRunnerConditionWrapper> {
 public:
  TriggerRunnerConditionWrapper(std::shared_ptr<ITriggerRunner> nextRunner, std::shared_ptr<IConditionalElementInternal> triggerModifier);

  TriggerRunnerState state() const override;
  std::string desc() const override;
  void start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
             std::shared_ptr<IStateManager> stateManager) override;
  void stop() override;
};

}  // namespace kelto
