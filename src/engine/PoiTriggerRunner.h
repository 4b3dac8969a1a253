#pragma once

#include <memory>
#include <string>

#include "recipe/PoiTrigger.h"
#include "detection/IPlaceDetectionStrategy.h"
#include "detection/IPoiPlaceDetector.h"
#include "detection/IVisitPlaceDataCollector.h"
#include "detection/PlaceTransitionArgs.h"
#include "engine/ITriggerRunner.h"

namespace kelto {

// Fires on arriving at or leaving a point of interest of the trigger's category. Every arrival
// is worth pulling readings for; the detector then names the place. Runs on the library's queue
// only.
class PoiTriggerRunner final : public ITriggerRunner,
                               public IPlaceDetectionStrategy,
                               public std::enable_shared_from_this<PoiTriggerRunner> {
 public:
  PoiTriggerRunner(std::shared_ptr<PoiTrigger> trigger, std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector,
                   std::shared_ptr<IPoiPlaceDetector> poiPlaceDetector);

  TriggerRunnerState state() const override { return state_; }
  std::string desc() const override { return kLogSource; }
  void start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
             std::shared_ptr<IStateManager> stateManager) override;
  void stop() override;

  void visitOccurred(const std::shared_ptr<VisitLocationPullerArgs>& args,
                     Completion visitCheckedAgainstPlaces) override;
  void moreAccurateLocationPulled(const std::shared_ptr<VisitLocationPullerArgs>& args,
                                  Completion locationCheckedAgainstPlaces) override;

  static constexpr const char* kLogSource = "PoiTriggerRunner";
  static constexpr const char* kLeaveNotification = "You may leave your location now.";

 private:
  void transitionOccured(const std::shared_ptr<PlaceTransitionArgs>& args);

  const std::shared_ptr<PoiTrigger> trigger_;
  const std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector_;
  const std::shared_ptr<IPoiPlaceDetector> poiPlaceDetector_;
  FireCallback triggerFiredDelegate_;
  std::shared_ptr<IRunnerContext> runnerContext_;
  TriggerRunnerState state_ = TriggerRunnerState::Stopped;
};

}  // namespace kelto
