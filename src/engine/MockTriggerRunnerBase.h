#pragma once

#include <optional>
#include <string>

#include "engine/ITriggerRunner.h"

namespace kelto {

// A trigger runner that never fires by itself: its owner fires it by calling the closure it keeps
// from start to stop. A base for runners fired by hand; nothing in the library builds one.
class MockTriggerRunnerBase : public ITriggerRunner {
 public:
  MockTriggerRunnerBase() = default;

  TriggerRunnerState state() const override { return state_; }
  void setState(TriggerRunnerState state) { state_ = state; }
  std::string desc() const override { return "Mock trigger runner base"; }
  const std::optional<FireCallback>& triggerFiredDelegate() const { return triggerFiredDelegate_; }
  void setTriggerFiredDelegate(std::optional<FireCallback> fire) { triggerFiredDelegate_ = std::move(fire); }

  // Keeps the closure (a second start replaces it); the context and the state store are not kept.
  void start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
             std::shared_ptr<IStateManager> stateManager) override;
  void stop() override;

 private:
  TriggerRunnerState state_ = TriggerRunnerState::Stopped;
  std::optional<FireCallback> triggerFiredDelegate_;
};

}  // namespace kelto
