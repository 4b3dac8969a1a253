#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recipe/ITriggerInternal.h"
#include "engine/ITriggerRunner.h"
#include "kelto/JsonValue.h"
#include "kelto/Region.h"

namespace kelto {

class FartherThanAllRegionsArgs;
class FartherThanAllRegionsDetector;
class SdkEventRecorder;

// Fires on readings taken farther than a distance beyond every place of the trigger. There is no
// edge detection: every reading fires, satisfied while outside all regions (recording TriggerFired
// each time) and unsatisfied otherwise, so the recipe's cooldown is the only limit. Make it with
// std::make_shared. Runs on the library's queue and takes no lock.
class FartherThanTriggerRunner final : public ITriggerRunner,
                                       public std::enable_shared_from_this<FartherThanTriggerRunner> {
 public:
  static constexpr const char* kLogSource = "FartherThanTriggerRunner";

  FartherThanTriggerRunner(std::shared_ptr<IWellKnownPlacesTriggerInternal> trigger, double radius);

  TriggerRunnerState state() const override { return state_; }
  std::string desc() const override;
  // The state store is not used.
  void start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
             std::shared_ptr<IStateManager> stateManager) override;
  void stop() override;

  double radius() const { return radius_; }
  const std::shared_ptr<IWellKnownPlacesTriggerInternal>& trigger() const { return trigger_; }

 private:
  // Each place's region widened by the radius, from the places as they are now.
  std::vector<std::shared_ptr<Region>> getRegions() const;
  void transitionChangeOccured(const std::shared_ptr<FartherThanAllRegionsArgs>& args);

  const std::shared_ptr<IWellKnownPlacesTriggerInternal> trigger_;
  const std::shared_ptr<FartherThanAllRegionsDetector> detector_;
  std::optional<FireCallback> triggerFired_;
  // The started context's; a recorder is never destroyed.
  const SdkEventRecorder* eventRecorder_ = nullptr;
  const double radius_;
  TriggerRunnerState state_ = TriggerRunnerState::Stopped;
  std::optional<JsonValue> triggerDetails_;
};

}  // namespace kelto
