// Placeholder until the runner is built: never starts, never fires.
#include "engine/FartherThanTriggerRunner.h"

namespace kelto {

FartherThanTriggerRunner::FartherThanTriggerRunner(std::shared_ptr<IWellKnownPlacesTriggerInternal>, double) {}
TriggerRunnerState FartherThanTriggerRunner::state() const { return TriggerRunnerState::Stopped; }
std::string FartherThanTriggerRunner::desc() const { return "FartherThanTriggerRunner"; }
void FartherThanTriggerRunner::start(FireCallback, std::shared_ptr<IRunnerContext>, std::shared_ptr<IStateManager>) {}
void FartherThanTriggerRunner::stop() {}

}  // namespace kelto
