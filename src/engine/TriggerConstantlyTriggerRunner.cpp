#include "engine/TriggerConstantlyTriggerRunner.h"

#include <utility>
#include <vector>

#include "foundation/LibraryQueue.h"
#include "engine/TriggerFiredInternalArgs.h"
#include "foundation/ILocationManager.h"
#include "foundation/IRunnerContext.h"
#include "foundation/LocationRequest.h"
#include "foundation/SdkAppContext.h"
#include "kelto/ConfidenceLevel.h"
#include "kelto/LocationPlatform.h"

namespace kelto {

std::string TriggerConstantlyTriggerRunner::desc() const { return "TriggerConstantlyTriggerRunner"; }

void TriggerConstantlyTriggerRunner::start(FireCallback fire, std::shared_ptr<IRunnerContext> runnerContext,
                                           std::shared_ptr<IStateManager>) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  // A second start keeps the first callback and manager; its own arguments are dropped.
  if (state_ == TriggerRunnerState::Started) return;
  state_ = TriggerRunnerState::Started;
  locationManager_ = runnerContext ? runnerContext->locationManager() : nullptr;
  // The request needs a shared owner to name as its callback. Without one, or without a location
  // manager, the runner still counts as started but requests nothing.
  if (auto self = weak_from_this().lock(); self && locationManager_) {
    locationManager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(LocationAccuracy::best, self));
  }
  triggerFiredDelegate_ = std::move(fire);
}

void TriggerConstantlyTriggerRunner::onLocationChanged(const std::shared_ptr<LocationChangedArgs>&) {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  // Only the callback decides: stop drops it, so a reading queued before stop fires nothing.
  if (!triggerFiredDelegate_ || !*triggerFiredDelegate_) return;
  auto self = weak_from_this().lock();  // the fire may stop and release this runner
  const FireCallback fire = *triggerFiredDelegate_;
  auto fired = std::make_shared<TriggerFiredInternalArgs>(
      SdkAppContext::getCurrentDate(), std::vector<std::shared_ptr<Place>>{}, ConfidenceLevel::Medium);
  fire(std::make_shared<TriggerRunnerFireArgs>(SdkAppContext::getCurrentDate(),
                                               std::vector<std::shared_ptr<TriggerFiredInternalArgs>>{fired},
                                               ConfidenceLevel::Medium, true));
}

void TriggerConstantlyTriggerRunner::stop() {
  KELTO_ASSERT_ON_LIBRARY_QUEUE();
  state_ = TriggerRunnerState::Stopped;
  triggerFiredDelegate_.reset();
  if (!locationManager_) return;
  // The manager stays held after stop, so a repeated stop asks it for the removal again.
  if (auto self = weak_from_this().lock()) locationManager_->removeLocationUpdatesFor(self);
}

}  // namespace kelto
