#include "engine/TriggerRunnerConditionWrapper.h"

#include <utility>

#include "foundation/LibraryQueue.h"
#include "foundation/Tracer.h"

namespace kelto {

TriggerRunnerConditionWrapper::TriggerRunnerConditionWrapper(
    std::shared_ptr<ITriggerRunner> nextRunner, std::shared_ptr<IConditionalElementInternal> triggerModifier)
    : nextRunner_(std::move(nextRunner)), conditionalElement_(std::move(triggerModifier)) {}

std::string TriggerRunnerConditionWrapper::desc() const {
  return std::string("TriggerRunnerConditionWrapper:") + (conditionalElement_ ? conditionalElement_->desc() : "");
}

void TriggerRunnerConditionWrapper::start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
                                          std::shared_ptr<IStateManager> stateManager) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (state_ == TriggerRunnerState::Started) return;
  auto self = shared_from_this();
  // State, callback and context are all set before the inner runner starts, so a fire from within
  // its start already finds them.
  state_ = TriggerRunnerState::Started;
  parentFiredDelegate_ = std::move(fire);
  runnerContext_ = runnerContext;
  if (!nextRunner_) return;
  // Weak, because the wrapper owns the inner runner: a strong reference kept in that runner's
  // callback would form a cycle and neither would be freed.
  std::weak_ptr<TriggerRunnerConditionWrapper> weakSelf = self;
  nextRunner_->start(
      [weakSelf](const std::shared_ptr<TriggerRunnerFireArgs>& args) {
        if (auto wrapper = weakSelf.lock()) wrapper->nextRunnerFired(args);
      },
      std::move(runnerContext), std::move(stateManager));
}

void TriggerRunnerConditionWrapper::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  if (state_ == TriggerRunnerState::Stopped) return;
  auto self = shared_from_this();
  // Set before the inner stop, so a nested call of stop returns at once.
  state_ = TriggerRunnerState::Stopped;
  if (nextRunner_) nextRunner_->stop();
  runnerContext_.reset();
  parentFiredDelegate_ = nullptr;
}

void TriggerRunnerConditionWrapper::nextRunnerFired(const std::shared_ptr<TriggerRunnerFireArgs>& args) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  // The context is gone after stop, so a late fire ends here unasked. A missing condition also
  // blocks every fire rather than letting it through.
  if (!runnerContext_ || !conditionalElement_) return;
  auto self = shared_from_this();
  // The wrapper stays alive until the condition answers, whenever that is.
  conditionalElement_->validate(runnerContext_, [self, args](bool result) { self->onEvaluated(args, result); });
}

void TriggerRunnerConditionWrapper::onEvaluated(const std::shared_ptr<TriggerRunnerFireArgs>& args,
                                                bool conditionResult) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  Tracer::log(desc(), "nextRunnerFired", conditionResult ? "true" : "false");
  if (!conditionResult) return;
  // The callback held at the moment of the answer, copied before it is called.
  FireCallback parent = parentFiredDelegate_;
  // Empty after stop. If the wrapper was started again before the answer came, the fire goes to
  // the new callback.
  if (parent) parent(args);
}

}  // namespace kelto
