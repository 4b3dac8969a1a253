#include "sensing/VisitDetector.h"

#include <utility>

#include "events/EventType.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/Tracer.h"
#include "platform/Sensors.h"

namespace kelto {

namespace {
constexpr const char* kSource = "VisitDetector";
}  // namespace

VisitDetector::VisitDetector(std::shared_ptr<PlatformLocationManager> manager, std::shared_ptr<const EventSink> events)
    : PlatformMonitor(std::move(manager), kSource, std::move(events)) {}

bool VisitDetector::isRunning() const { return running(); }

std::size_t VisitDetector::listenerCount() const { return clientCount(); }

void VisitDetector::sendVisitNotificationsTo(std::shared_ptr<VisitCallback> callback) {
  addClient(std::move(callback));
}

void VisitDetector::stopSendingVisitNotitifcationsTo(const std::shared_ptr<VisitCallback>& callback) {
  removeClient(callback);
}

void VisitDetector::start() { startMonitor(); }

void VisitDetector::stop() { stopMonitor(); }

void VisitDetector::startLocked() {
  Tracer::log(kSource, "start");
  setRunning(true);
  // The delegate is in place before the status is read, so a status change reported from then on
  // has a receiver.
  mgr_->setDelegate(weak_from_this());
  mgr_->setPausesLocationUpdatesAutomatically(false);
  authorizationDecision(*mgr_, platform::locationPlatform().authorizationStatus());
}

void VisitDetector::stopLocked() {
  Tracer::log(kSource, "stop");
  // With the delegate cleared first, reports made while monitoring ends find no receiver.
  mgr_->setDelegate({});
  setRunning(false);
  mgr_->stopMonitoringVisits();
  mgr_->stopMonitoringSignificantLocationChanges();
}

void VisitDetector::startMonitoring(PlatformLocationManager& manager) {
  Tracer::log(kSource, "startVisitMonitoring");
  manager.startMonitoringVisits();
  manager.startMonitoringSignificantLocationChanges();
}

void VisitDetector::didVisit(PlatformLocationManager&, const PlatformVisit& visit) {
  notifyAllListeners(std::make_shared<VisitCallbackParams>(visit));
}

// The event is recorded here, on the delegate thread, before the hand-over; reading the details
// makes the params' location, so the listeners share an object nobody changes any more.
void VisitDetector::notifyAllListeners(std::shared_ptr<VisitCallbackParams> params) {
  events_->write(EventType::Visit, params->details());
  // The queued task captures this strong pointer, which keeps the detector alive until the
  // listeners have been called.
  auto self = weak_from_this().lock();
  if (!self) {
    traceError("VisitDetector.notifyAllListeners : not held by a shared_ptr; listeners not called");
    return;
  }
  DefaultOperationDispatcher::dispatch([self, params = std::move(params)] {
    // The clients are read when the task runs, not when the visit was reported.
    for (const auto& listener : self->clients()) listener->visitOccured(params);
  });
}

void VisitDetector::didUpdateLocations(PlatformLocationManager&, const std::vector<PlatformPosition>&) {
  Tracer::log(kSource, "SignificantLocChange");
}

}  // namespace kelto
