// Placeholder until the runner is built: never starts, never fires.
#include "engine/CustomGeofenceTriggerRunnerEnterExit.h"

namespace kelto {

CustomGeofenceTriggerRunnerEnterExit::CustomGeofenceTriggerRunnerEnterExit(std::shared_ptr<CustomGeofenceTrigger>, std::shared_ptr<IVisitPlaceDataCollector>) {}
TriggerRunnerState CustomGeofenceTriggerRunnerEnterExit::state() const { return TriggerRunnerState::Stopped; }
std::string CustomGeofenceTriggerRunnerEnterExit::desc() const { return "CustomGeofenceTriggerRunnerEnterExit"; }
void CustomGeofenceTriggerRunnerEnterExit::start(FireCallback, std::shared_ptr<IRunnerContext>, std::shared_ptr<IStateManager>) {}
void CustomGeofenceTriggerRunnerEnterExit::stop() {}

}  // namespace kelto
