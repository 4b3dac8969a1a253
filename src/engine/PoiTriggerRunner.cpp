// Placeholder until the runner is built: never starts, never fires.
#include "engine/PoiTriggerRunner.h"

namespace kelto {

PoiTriggerRunner::PoiTriggerRunner(std::shared_ptr<PoiTrigger>, std::shared_ptr<IVisitPlaceDataCollector>, std::shared_ptr<IPoiPlaceDetector>) {}
TriggerRunnerState PoiTriggerRunner::state() const { return TriggerRunnerState::Stopped; }
std::string PoiTriggerRunner::desc() const { return "PoiTriggerRunner"; }
void PoiTriggerRunner::start(FireCallback, std::shared_ptr<IRunnerContext>, std::shared_ptr<IStateManager>) {}
void PoiTriggerRunner::stop() {}

}  // namespace kelto
