/*
 * Keeps location updates requested while a block of work runs, with the lock itself registered as
 * the receiver and the positions it gets ignored. The run functions start a lock, call the block,
 * then release it at once or from an alarm.
 */
#include "foundation/WakeLock.h"

#include <utility>

#include "Scheduling/OneTimeAlarm.h"
#include "foundation/RunnerContext.h"
#include "sensing/LocationRequest.h"

namespace kelto {

WakeLock::WakeLock(std::shared_ptr<ILocationManager> locationManager) : locationManager_(std::move(locationManager)) {}

void WakeLock::start() {
  if (!locationManager_) return;
  // shared_from_this needs a lock already owned by a shared_ptr, so the run functions create
  // theirs with make_shared.
  locationManager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(accuracy, shared_from_this()));
}

void WakeLock::stop() {
  if (!locationManager_) return;
  locationManager_->removeLocationUpdatesFor(shared_from_this());
}

void WakeLock::stopWithExtendedTime(const std::shared_ptr<IEasyScheduler>& scheduler, double interval) {
  auto alarm = OneTimeAlarm::withInterval(interval);
  // The alarm's closure keeps this lock alive until it is released.
  if (!alarm->start(scheduler, [self = shared_from_this()] { self->stop(); })) {
    // Without a scheduler nothing would ever release the lock.
    stop();
  }
}

void WakeLock::onLocationChanged(const std::shared_ptr<LocationChangedArgs>&) {}

void WakeLock::run(const std::shared_ptr<ILocationManager>& locationManager, const std::function<void()>& block) {
  auto lock = std::make_shared<WakeLock>(locationManager);
  lock->start();
  if (block) block();
  lock->stop();
}

void WakeLock::runWithExtendedTime(const std::shared_ptr<IRunnerContext>& runnerContext, double interval,
                                   const std::function<void()>& block) {
  // No context means no location manager or scheduler, so the block runs without a lock.
  if (!runnerContext) {
    if (block) block();
    return;
  }
  auto lock = std::make_shared<WakeLock>(runnerContext->locationManager());
  lock->start();
  if (block) block();
  // The interval counts from the block's end: a block taking 5 with an interval of 30 holds the
  // lock for about 35.
  lock->stopWithExtendedTime(runnerContext->scheduler(), interval);
}

}  // namespace kelto
