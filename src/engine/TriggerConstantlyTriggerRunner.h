#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/ITriggerRunner.h"
#include "foundation/ILocationCallback.h"

namespace kelto {

class ILocationManager;

// Holds a best-accuracy location request while started and fires, satisfied, with no place and
// Medium confidence, on every reading it receives then. A reading that arrives after stop fires
// nothing. Make it with std::make_shared. Runs on the library's queue and takes no lock.
class TriggerConstantlyTriggerRunner final : public ITriggerRunner,
                                             public ILocationCallback,
                                             public std::enable_shared_from_this<TriggerConstantlyTriggerRunner> {
 public:
  TriggerConstantlyTriggerRunner() = default;

  TriggerRunnerState state() const override { return state_; }
  std::string desc() const override;
  // The state store is not used.
  void start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
             std::shared_ptr<IStateManager> stateManager) override;
  void stop() override;

  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) override;

  // Taken from the context at start; stop withdraws the request from whichever manager is held.
  const std::shared_ptr<ILocationManager>& locationManager() const { return locationManager_; }
  void setLocationManager(std::shared_ptr<ILocationManager> locationManager) {
    locationManager_ = std::move(locationManager);
  }
  // The fire callback given to start; readings fire only while one is held.
  const std::optional<FireCallback>& triggerFiredDelegate() const { return triggerFiredDelegate_; }
  void setTriggerFiredDelegate(std::optional<FireCallback> triggerFiredDelegate) {
    triggerFiredDelegate_ = std::move(triggerFiredDelegate);
  }

 private:
  std::shared_ptr<ILocationManager> locationManager_;
  std::optional<FireCallback> triggerFiredDelegate_;
  TriggerRunnerState state_ = TriggerRunnerState::Stopped;
};

}  // namespace kelto
