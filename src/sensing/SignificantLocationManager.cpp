/*
 * Turns significant-change reports from a platform location manager into one recorded event and
 * one reading per registered client. Adding and removing clients goes through PlatformMonitor,
 * which calls startLocked for the first client and stopLocked once none is left, both under its
 * serialising lock. Reports enter at didUpdateLocations, move to the library's queue, and are
 * recorded and then delivered there by handleBatch.
 */
#include "sensing/SignificantLocationManager.h"

#include <utility>

#include "events/EventType.h"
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
}  // namespace

SignificantLocationManager::SignificantLocationManager(std::shared_ptr<PlatformLocationManager> manager,
                                                       std::shared_ptr<const EventSink> events,
                                                       std::shared_ptr<CachedHome> home)
    : PlatformMonitor(std::move(manager), kSource, std::move(events)), obfuscate_(std::move(home)) {}

bool SignificantLocationManager::isRunning() const { return running(); }

std::size_t SignificantLocationManager::callbackCount() const { return clientCount(); }

void SignificantLocationManager::addCallback(std::shared_ptr<ILocationCallback> callback) {
  addClient(std::move(callback));
}

void SignificantLocationManager::removeCallback(const std::shared_ptr<ILocationCallback>& callback) {
  removeClient(callback);
}

void SignificantLocationManager::start() { startMonitor(); }

void SignificantLocationManager::stop() { stopMonitor(); }

// The running flag and the delegate are set before authorisation is looked at.
// didChangeAuthorizationStatus ignores reports while the flag is off, so a permission answer that
// came back at once would otherwise be lost and monitoring would not begin.
void SignificantLocationManager::startLocked() {
  events_->write(EventType::SignificantChangeStart);
  setRunning(true);
  mgr_->setDelegate(weak_from_this());
  authorizationDecision(*mgr_, platform::locationPlatform().authorizationStatus());
}

// The client list is left alone, so after an explicit stop() with clients still registered, adding
// another does not restart monitoring; start() does.
void SignificantLocationManager::stopLocked() {
  events_->write(EventType::SignificantChangeStop);
  mgr_->stopMonitoringSignificantLocationChanges();
  mgr_->setDelegate({});
  setRunning(false);
}

void SignificantLocationManager::startMonitoring(PlatformLocationManager& manager) {
  manager.startMonitoringSignificantLocationChanges();
}

void SignificantLocationManager::didUpdateLocations(PlatformLocationManager&,
                                                    const std::vector<PlatformPosition>& locations) {
  // The strong reference travels with the queued task, keeping this object alive until the batch
  // is handled.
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
  // back() needs at least one element, so an empty batch ends here with no event written.
  if (locations.empty()) return;
  const PlatformPosition& last = locations.back();
  printDetails(last);
  // clients() hands out a copy, so a callback may add or remove clients here; the change shows
  // from the next batch on.
  for (const auto& callback : clients()) {
    callback->onLocationChanged(std::make_shared<LocationChangedArgs>(toLocationReading(last, true)));
  }
}

void SignificantLocationManager::printDetails(const PlatformPosition& location) const {
  // The key "longtitude" is spelt so in every record the collection service has ever received.
  const auto rounded = obfuscate_.obfuscateCoordinatesBasedOffLocation(
      location.coordinate.latitude, location.coordinate.longitude, Location(location));
  // Only the coordinates are rounded. The other numbers go out as the platform gave them, invalid
  // ones included: a speed of -1 is written as "-1.0".
  events_->write(EventType::SignificantLocation,
                 JsonValue::object({
                     {"latitude", decimalText(rounded.latitude)},
                     {"longtitude", decimalText(rounded.longitude)},
                     {"altitude", decimalText(location.altitude)},
                     {"acc", decimalText(location.horizontalAccuracy)},
                     {"vacc", decimalText(location.verticalAccuracy)},
                     {"speed", decimalText(location.speed)},
                     {"location_timestamp", dateText(DateExtensions::toGlobalTime(location.timestamp))},
                     {"current_time", dateText(platform::now())},
                 }));
}

}  // namespace kelto
