#pragma once

#include <memory>
#include <string>

#include "engine/ITriggerRunner.h"
#include "api/recipe/ITriggerInternal.h"

namespace kelto {

// Fires on readings taken farther than a distance beyond every place of the trigger.
class FartherThanTriggerRunner final : public ITriggerRunner, public std::enable_shared_from_this<FartherThanTriggerRunner> {
 public:
  FartherThanTriggerRunner(std::shared_ptr<IWellKnownPlacesTriggerInternal> trigger, double radius);

  TriggerRunnerState state() const override;
  std::string desc() const override;
  void start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
             std::shared_ptr<IStateManager> stateManager) override;
  void stop() override;
};

}  // namespace kelto
