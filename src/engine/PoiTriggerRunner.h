#pragma once

#include <memory>
#include <string>

#include "engine/ITriggerRunner.h"
#include "api/recipe/PoiTrigger.h"
#include "detection/IPoiPlaceDetector.h"
#include "detection/IVisitPlaceDataCollector.h"

namespace kelto {

// Fires on arriving at or leaving a point of interest of the trigger's category.
class PoiTriggerRunner final : public ITriggerRunner, public std::enable_shared_from_this<PoiTriggerRunner> {
 public:
  PoiTriggerRunner(std::shared_ptr<PoiTrigger> trigger, std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector, std::shared_ptr<IPoiPlaceDetector> poiPlaceDetector);

  TriggerRunnerState state() const override;
  std::string desc() const override;
  void start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
             std::shared_ptr<IStateManager> stateManager) override;
  void stop() override;
};

}  // namespace kelto
