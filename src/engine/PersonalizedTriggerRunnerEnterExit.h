#pragma once

#include <memory>
#include <string>

#include "engine/ITriggerRunner.h"
#include "api/recipe/PersonalizedPlaceTrigger.h"
#include "detection/IVisitPlaceDataCollector.h"

namespace kelto {

// Fires on arriving at or leaving home or work.
class PersonalizedTriggerRunnerEnterExit final : public ITriggerRunner, public std::enable_shared_from_this<PersonalizedTriggerRunnerEnterExit> {
 public:
  PersonalizedTriggerRunnerEnterExit(std::shared_ptr<PersonalizedPlaceTrigger> trigger, std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector);

  TriggerRunnerState state() const override;
  std::string desc() const override;
  void start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
             std::shared_ptr<IStateManager> stateManager) override;
  void stop() override;
};

}  // namespace kelto
