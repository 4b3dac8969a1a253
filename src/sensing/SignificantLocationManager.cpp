#include "sensing/SignificantLocationManager.h"

#include <utility>

#include "events/EventType.h"
#include "events/SdkEventRecorder.h"
#include "foundation/Extensions.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/Tracer.h"
#include "places/ObfuscateUtil.h"
#include "platform/Clock.h"
#include "platform/Sensors.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/LocationReading.h"
#include "sensing/SensingText.h"

namespace kelto {

namespace {
constexpr const char* kSource = "SignificantLocationManager";

void record(EventType type, JsonValue details = JsonValue::object()) {
  SdkEventRecorder::instance().write(type, std::move(details));
}
}  // namespace

SignificantLocationManager::SignificantLocationManager(std::shared_ptr<PlatformLocationManager> manager)
    : mgr_(std::move(manager)) {}

bool SignificantLocationManager::isRunning() const {
  std::lock_guard<std::mutex> lock(m_);
  return running_;
}

std::size_t SignificantLocationManager::callbackCount() const {
  std::lock_guard<std::mutex> lock(m_);
  return callbacks_.size();
}

void SignificantLocationManager::addCallback(std::shared_ptr<ILocationCallback> callback) {
  if (!callback) return;
  std::lock_guard<std::recursive_mutex> tuning(tuning_);
  bool first;
  {
    std::lock_guard<std::mutex> lock(m_);
    callbacks_.push_back(std::move(callback));
    first = callbacks_.size() == 1;
  }
  if (first) startLocked();
}

void SignificantLocationManager::removeCallback(const std::shared_ptr<ILocationCallback>& callback) {
  // Entries may hold the last reference to their client: released after every lock.
  std::vector<std::shared_ptr<ILocationCallback>> released;
  std::lock_guard<std::recursive_mutex> tuning(tuning_);
  bool empty;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = callbacks_.begin(); it != callbacks_.end();) {
      if (it->get() == callback.get()) {
        released.push_back(std::move(*it));
        it = callbacks_.erase(it);
      } else {
        ++it;
      }
    }
    empty = callbacks_.empty();
  }
  if (empty) stopLocked();
}

void SignificantLocationManager::start() {
  std::lock_guard<std::recursive_mutex> tuning(tuning_);
  startLocked();
}

void SignificantLocationManager::stop() {
  std::lock_guard<std::recursive_mutex> tuning(tuning_);
  stopLocked();
}

void SignificantLocationManager::startLocked() {
  record(EventType::SignificantChangeStart);
  {
    std::lock_guard<std::mutex> lock(m_);
    running_ = true;
  }
  mgr_->setDelegate(weak_from_this());
  authorizationDecision(*mgr_, platform::locationPlatform().authorizationStatus());
}

void SignificantLocationManager::stopLocked() {
  record(EventType::SignificantChangeStop);
  mgr_->stopMonitoringSignificantLocationChanges();
  mgr_->setDelegate({});
  std::lock_guard<std::mutex> lock(m_);
  running_ = false;
}

void SignificantLocationManager::authorizationDecision(PlatformLocationManager& manager, AuthorizationStatus status) {
  if (isAuthorized(status)) {
    manager.startMonitoringSignificantLocationChanges();
  } else if (manager.respondsToRequestAlwaysAuthorization()) {
    manager.requestAlwaysAuthorization();
  } else {
    record(EventType::LocationNotAuthorized);
  }
}

void SignificantLocationManager::didChangeAuthorizationStatus(PlatformLocationManager& manager,
                                                              AuthorizationStatus status) {
  // Serialised with start and stop, so a late report cannot restart monitoring after a stop.
  std::lock_guard<std::recursive_mutex> tuning(tuning_);
  if (!isRunning()) return;
  authorizationDecision(manager, status);
}

void SignificantLocationManager::didUpdateLocations(PlatformLocationManager&,
                                                    const std::vector<PlatformPosition>& locations) {
  auto self = weak_from_this().lock();
  if (!self) {
    traceError("SignificantLocationManager.didUpdateLocations : not held by a shared_ptr; changes dropped");
    return;
  }
  DefaultOperationDispatcher::dispatch([self, locations] { self->handleBatch(locations); });
}

// On the library's queue: only the batch's last change counts, and every client gets a reading of
// its own.
void SignificantLocationManager::handleBatch(const std::vector<PlatformPosition>& locations) {
  if (locations.empty()) return;
  const PlatformPosition& last = locations.back();
  printDetails(last);
  std::vector<std::shared_ptr<ILocationCallback>> callbacks;
  {
    std::lock_guard<std::mutex> lock(m_);
    callbacks = callbacks_;
  }
  for (const auto& callback : callbacks) {
    callback->onLocationChanged(std::make_shared<LocationChangedArgs>(toLocationReading(last, true)));
  }
}

void SignificantLocationManager::printDetails(const PlatformPosition& location) const {
  // The key "longtitude" is spelt so in every record the collection service has ever received.
  record(EventType::SignificantLocation,
         JsonValue::object({
             {"latitude", decimalText(ObfuscateUtil().obfuscateLatitudeBasedOffLocation(
                              location.coordinate.latitude, Location(location)))},
             {"longtitude", decimalText(ObfuscateUtil().obfuscateLongitudeBasedOffLocation(
                                location.coordinate.longitude, Location(location)))},
             {"altitude", decimalText(location.altitude)},
             {"acc", decimalText(location.horizontalAccuracy)},
             {"vacc", decimalText(location.verticalAccuracy)},
             {"speed", decimalText(location.speed)},
             {"location_timestamp", dateText(DateExtensions::toGlobalTime(location.timestamp))},
             {"current_time", dateText(platform::now())},
         }));
}

void SignificantLocationManager::didFailWithError(PlatformLocationManager&, const SensorError& error) {
  Tracer::logWarning(kSource, "didFailWithError", error.description);
}

void SignificantLocationManager::didFinishDeferredUpdatesWithError(PlatformLocationManager&,
                                                                   const std::optional<SensorError>& error) {
  if (error) {
    Tracer::logWarning(kSource, "didFinishDeferredUpdatesWithError", error->description);
  } else {
    Tracer::logWarning(kSource, "didFinishDeferredUpdatesWithError");
  }
}

void SignificantLocationManager::didPauseLocationUpdates(PlatformLocationManager&) {
  Tracer::logWarning(kSource, "pausedUpdates");
}

void SignificantLocationManager::didResumeLocationUpdates(PlatformLocationManager&) {
  Tracer::logWarning(kSource, "resumedUpdates");
}

}  // namespace kelto
