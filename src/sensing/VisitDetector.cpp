#include "sensing/VisitDetector.h"

#include <utility>

#include "events/EventType.h"
#include "events/SdkEventRecorder.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/Tracer.h"
#include "platform/Sensors.h"

namespace kelto {

namespace {
constexpr const char* kSource = "VisitDetector";
}  // namespace

VisitDetector::VisitDetector(std::shared_ptr<PlatformLocationManager> manager) : mgr_(std::move(manager)) {}

bool VisitDetector::isRunning() const {
  std::lock_guard<std::mutex> lock(m_);
  return running_;
}

std::size_t VisitDetector::listenerCount() const {
  std::lock_guard<std::mutex> lock(m_);
  return listeners_.size();
}

void VisitDetector::sendVisitNotificationsTo(std::shared_ptr<VisitCallback> callback) {
  if (!callback) return;
  std::lock_guard<std::recursive_mutex> tuning(tuning_);
  bool first;
  {
    std::lock_guard<std::mutex> lock(m_);
    listeners_.push_back(std::move(callback));
    first = listeners_.size() == 1;
  }
  if (first) startLocked();
}

void VisitDetector::stopSendingVisitNotitifcationsTo(const std::shared_ptr<VisitCallback>& callback) {
  // Entries may hold the last reference to their listener: released after every lock.
  std::vector<std::shared_ptr<VisitCallback>> released;
  std::lock_guard<std::recursive_mutex> tuning(tuning_);
  bool empty;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->get() == callback.get()) {
        released.push_back(std::move(*it));
        it = listeners_.erase(it);
      } else {
        ++it;
      }
    }
    empty = listeners_.empty();
  }
  if (empty) stopLocked();
}

void VisitDetector::start() {
  std::lock_guard<std::recursive_mutex> tuning(tuning_);
  startLocked();
}

void VisitDetector::stop() {
  std::lock_guard<std::recursive_mutex> tuning(tuning_);
  stopLocked();
}

void VisitDetector::startLocked() {
  Tracer::log(kSource, "start");
  {
    std::lock_guard<std::mutex> lock(m_);
    running_ = true;
  }
  mgr_->setDelegate(weak_from_this());
  mgr_->setPausesLocationUpdatesAutomatically(false);
  authorizationDecision(*mgr_, platform::locationPlatform().authorizationStatus());
}

void VisitDetector::stopLocked() {
  Tracer::log(kSource, "stop");
  mgr_->setDelegate({});
  {
    std::lock_guard<std::mutex> lock(m_);
    running_ = false;
  }
  mgr_->stopMonitoringVisits();
  mgr_->stopMonitoringSignificantLocationChanges();
}

void VisitDetector::authorizationDecision(PlatformLocationManager& manager, AuthorizationStatus status) {
  if (isAuthorized(status)) {
    Tracer::log(kSource, "startVisitMonitoring");
    manager.startMonitoringVisits();
    manager.startMonitoringSignificantLocationChanges();
  } else if (manager.respondsToRequestAlwaysAuthorization()) {
    manager.requestAlwaysAuthorization();
  } else {
    SdkEventRecorder::instance().write(EventType::LocationNotAuthorized, JsonValue::object());
  }
}

void VisitDetector::didChangeAuthorizationStatus(PlatformLocationManager& manager, AuthorizationStatus status) {
  // Serialised with start and stop, so a late report cannot restart monitoring after a stop.
  std::lock_guard<std::recursive_mutex> tuning(tuning_);
  if (!isRunning()) return;
  authorizationDecision(manager, status);
}

void VisitDetector::didVisit(PlatformLocationManager&, const PlatformVisit& visit) {
  notifyAllListeners(std::make_shared<VisitCallbackParams>(visit));
}

// The event is recorded here, on the delegate thread, before the hand-over; reading the details
// makes the params' location, so the listeners share an object nobody changes any more.
void VisitDetector::notifyAllListeners(std::shared_ptr<VisitCallbackParams> params) {
  SdkEventRecorder::instance().write(EventType::Visit, params->details());
  auto self = weak_from_this().lock();
  if (!self) {
    traceError("VisitDetector.notifyAllListeners : not held by a shared_ptr; listeners not called");
    return;
  }
  DefaultOperationDispatcher::dispatch([self, params = std::move(params)] {
    std::vector<std::shared_ptr<VisitCallback>> listeners;
    {
      std::lock_guard<std::mutex> lock(self->m_);
      listeners = self->listeners_;
    }
    for (const auto& listener : listeners) listener->visitOccured(params);
  });
}

void VisitDetector::didUpdateLocations(PlatformLocationManager&, const std::vector<PlatformPosition>&) {
  Tracer::log(kSource, "SignificantLocChange");
}

void VisitDetector::didFailWithError(PlatformLocationManager&, const SensorError& error) {
  Tracer::logWarning(kSource, "didFailWithError", error.description);
}

void VisitDetector::didFinishDeferredUpdatesWithError(PlatformLocationManager&,
                                                      const std::optional<SensorError>& error) {
  if (error) {
    Tracer::logWarning(kSource, "didFinishDeferredUpdatesWithError", error->description);
  } else {
    Tracer::logWarning(kSource, "didFinishDeferredUpdatesWithError");
  }
}

void VisitDetector::didPauseLocationUpdates(PlatformLocationManager&) { Tracer::logWarning(kSource, "pausedUpdates"); }

void VisitDetector::didResumeLocationUpdates(PlatformLocationManager&) {
  Tracer::logWarning(kSource, "resumedUpdates");
}

}  // namespace kelto
