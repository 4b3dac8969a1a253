#pragma once

#include <memory>
#include <string>

#include "recipe/IConditionalElementInternal.h"
#include "engine/ITriggerRunner.h"

namespace kelto {

// Passes a fire of its inner runner on, unchanged, only when its condition holds at that moment.
// Every fire is asked about, satisfied or not; an answer that comes after stop is logged and
// dropped. Make it with std::make_shared; it runs on the library's queue and takes no lock.
class TriggerRunnerConditionWrapper final : public ITriggerRunner,
                                            public std::enable_shared_from_this<TriggerRunnerConditionWrapper> {
 public:
  TriggerRunnerConditionWrapper(std::shared_ptr<ITriggerRunner> nextRunner,
                                std::shared_ptr<IConditionalElementInternal> triggerModifier);

  TriggerRunnerState state() const override { return state_; }
  // "TriggerRunnerConditionWrapper:" + the condition's desc.
  std::string desc() const override;
  void start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
             std::shared_ptr<IStateManager> stateManager) override;
  void stop() override;

  const std::shared_ptr<ITriggerRunner>& nextRunner() const { return nextRunner_; }
  const std::shared_ptr<IConditionalElementInternal>& conditionalElement() const { return conditionalElement_; }

 private:
  void nextRunnerFired(const std::shared_ptr<TriggerRunnerFireArgs>& args);
  void onEvaluated(const std::shared_ptr<TriggerRunnerFireArgs>& args, bool conditionResult);

  const std::shared_ptr<ITriggerRunner> nextRunner_;
  const std::shared_ptr<IConditionalElementInternal> conditionalElement_;
  FireCallback parentFiredDelegate_;
  TriggerRunnerState state_ = TriggerRunnerState::Stopped;
  std::shared_ptr<IRunnerContext> runnerContext_;
};

}  // namespace kelto
