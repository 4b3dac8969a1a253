// Placeholder until the runner is built: never starts, never fires.
#include "engine/PersonalizedTriggerRunnerEnterExit.h"

namespace kelto {

PersonalizedTriggerRunnerEnterExit::PersonalizedTriggerRunnerEnterExit(std::shared_ptr<PersonalizedPlaceTrigger>, std::shared_ptr<IVisitPlaceDataCollector>) {}
TriggerRunnerState PersonalizedTriggerRunnerEnterExit::state() const { return TriggerRunnerState::Stopped; }
std::string PersonalizedTriggerRunnerEnterExit::desc() const { return "PersonalizedTriggerRunnerEnterExit"; }
void PersonalizedTriggerRunnerEnterExit::start(FireCallback, std::shared_ptr<IRunnerContext>, std::shared_ptr<IStateManager>) {}
void PersonalizedTriggerRunnerEnterExit::stop() {}

}  // namespace kelto
