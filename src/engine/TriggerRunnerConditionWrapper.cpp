// Placeholder until the runner is built: never starts, never fires.
#include "engine/TriggerRunnerConditionWrapper.h"

namespace kelto {

TriggerRunnerConditionWrapper::TriggerRunnerConditionWrapper(std::shared_ptr<ITriggerRunner>, std::shared_ptr<IConditionalElementInternal>) {}
TriggerRunnerState TriggerRunnerConditionWrapper::state() const { return TriggerRunnerState::Stopped; }
std::string TriggerRunnerConditionWrapper::desc() const { return "TriggerRunnerConditionWrapper"; }
void TriggerRunnerConditionWrapper::start(FireCallback, std::shared_ptr<IRunnerContext>, std::shared_ptr<IStateManager>) {}
void TriggerRunnerConditionWrapper::stop() {}

}  // namespace kelto
