#include "scheduling/WakeLock.h"

#include <utility>

#include "scheduling/OneTimeAlarm.h"
#include "foundation/IRunnerContext.h"
#include "foundation/Tracer.h"
#include "foundation/LocationRequest.h"

namespace kelto {

namespace {

// The location manager tells its requests apart by the callback's shared pointer: a lock that no
// shared pointer owns, or one without a manager, can hold nothing.
std::shared_ptr<WakeLock> identityOf(WakeLock& lock, bool hasManager, const char* tag) {
  if (!hasManager) {
    traceError(std::string("WakeLock.") + tag + " : no location manager; nothing is held");
    return nullptr;
  }
  auto self = lock.weak_from_this().lock();
  if (!self) traceError(std::string("WakeLock.") + tag + " : not owned by a shared pointer; nothing is held");
  return self;
}

}  // namespace

WakeLock::WakeLock(std::shared_ptr<ILocationManager> locationManager) : locationManager_(std::move(locationManager)) {}

void WakeLock::start() {
  auto self = identityOf(*this, locationManager_ != nullptr, "start");
  if (!self) return;
  locationManager_->requestLocationUpdatesWith(std::make_shared<LocationRequest>(accuracy, std::move(self)));
}

void WakeLock::stop() {
  auto self = identityOf(*this, locationManager_ != nullptr, "stop");
  if (!self) return;
  locationManager_->removeLocationUpdatesFor(self);
}

void WakeLock::stopWithExtendedTime(const std::shared_ptr<IEasyScheduler>& scheduler, double interval) {
  auto self = weak_from_this().lock();
  if (!self) {
    stop();  // logs: such a lock holds nothing
    return;
  }
  auto alarm = OneTimeAlarm::withInterval(interval);
  // The alarm's closure keeps this lock alive until it is released.
  if (!alarm->start(scheduler, [self = std::move(self)] { self->stop(); })) {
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
  if (!runnerContext) {
    if (block) block();
    return;
  }
  auto lock = std::make_shared<WakeLock>(runnerContext->locationManager());
  lock->start();
  if (block) block();
  lock->stopWithExtendedTime(runnerContext->scheduler(), interval);
}

}  // namespace kelto
