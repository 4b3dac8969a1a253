#pragma once

#include <memory>
#include <string>

#include "recipe/PersonalizedPlaceTrigger.h"
#include "detection/IPlaceDetectionStrategy.h"
#include "detection/IVisitPlaceDataCollector.h"
#include "detection/PlaceTransitionArgs.h"
#include "engine/ITriggerRunner.h"

namespace kelto {

// Fires on arriving at or leaving home or work. The first check compares the visit with the
// stored place; the second asks the personal-place detection service. Runs on the library's
// queue only.
class PersonalizedTriggerRunnerEnterExit final : public ITriggerRunner,
                                                 public IPlaceDetectionStrategy,
                                                 public std::enable_shared_from_this<PersonalizedTriggerRunnerEnterExit> {
 public:
  PersonalizedTriggerRunnerEnterExit(std::shared_ptr<PersonalizedPlaceTrigger> trigger,
                                     std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector);

  TriggerRunnerState state() const override { return state_; }
  std::string desc() const override { return kLogSource; }
  void start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
             std::shared_ptr<IStateManager> stateManager) override;
  void stop() override;

  void visitOccurred(const std::shared_ptr<VisitLocationPullerArgs>& args,
                     Completion visitCheckedAgainstPlaces) override;
  void moreAccurateLocationPulled(const std::shared_ptr<VisitLocationPullerArgs>& args,
                                  Completion locationCheckedAgainstPlaces) override;

  static constexpr const char* kLogSource = "PersonalizedTriggerRunnerEnterExit";
  // A visit nearer than this to the stored place's centre is worth pulling readings for.
  static constexpr double kNearPlaceKilometres = 1.0;

 private:
  void transitionOccured(const std::shared_ptr<PlaceTransitionArgs>& args);
  std::shared_ptr<PlaceDetectionStrategyResult> detectPlacesBeforeLocationPulling(
      const std::shared_ptr<VisitLocationPullerArgs>& args) const;

  const std::shared_ptr<PersonalizedPlaceTrigger> trigger_;
  const std::shared_ptr<IVisitPlaceDataCollector> visitPlaceCollector_;
  FireCallback triggerFiredDelegate_;
  std::shared_ptr<IRunnerContext> runnerContext_;
  TriggerRunnerState state_ = TriggerRunnerState::Stopped;
};

}  // namespace kelto
