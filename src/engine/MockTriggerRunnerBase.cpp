/*
 * Keeps the fire closure between start and stop, with no check of the current state, so either may
 * be repeated.
 */
#include "engine/MockTriggerRunnerBase.h"

#include <utility>

namespace kelto {

void MockTriggerRunnerBase::start(FireCallback fire, std::shared_ptr<IRunnerContext>, std::shared_ptr<IStateManager>) {
  state_ = TriggerRunnerState::Started;
  triggerFiredDelegate_ = std::move(fire);
}

void MockTriggerRunnerBase::stop() {
  state_ = TriggerRunnerState::Stopped;
  triggerFiredDelegate_.reset();
}

}  // namespace kelto
