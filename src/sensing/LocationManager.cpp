#include "sensing/LocationManager.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/JsonAccess.h"
#include "events/EventType.h"
#include "events/EventSink.h"
#include "foundation/Extensions.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/Tracer.h"
#include "places/ObfuscateUtil.h"
#include "platform/Random.h"
#include "platform/Sensors.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/SensingText.h"

namespace kelto {

namespace {
constexpr const char* kSource = "LocationManager";
}  // namespace

// The correlation id is set from the start, so a stop recorded before the first accuracy change
// still carries one.
LocationManager::LocationManager(std::shared_ptr<PlatformLocationManager> manager,
                                 std::shared_ptr<const EventSink> events, std::shared_ptr<CachedHome> home)
    : mgr_(std::move(manager)),
      events_(sinkOrUnbound(std::move(events))),
      obfuscate_(std::move(home)),
      correlationId_(platform::uuidString()) {}

// An accuracy that is not a number is never the finest unless it is the only kind left.
bool LocationManager::FinerFirst::operator()(double a, double b) const {
  // With a plain a < b, NaN would count as equivalent to every number and break the ordering the
  // map depends on. Here 100, NaN and 10 sort as 10, 100, NaN, and two NaNs share one entry.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

void LocationManager::requestLocationUpdatesWith(std::shared_ptr<LocationRequest> request) {
  if (!request || !request->locationCallback()) return;
  // Requests dropped here may hold the last reference to their callbacks, whose destruction
  // may call back in: they are released after every lock.
  std::vector<std::shared_ptr<LocationRequest>> released;
  platform::RecursiveMutexLock tuning(&tuning_);
  {
    platform::MutexLock lock(&m_);
    // The callback's address is the key. It is read before the request is moved into the list.
    const ILocationCallback* callback = request->locationCallback().get();
    // A callback has one request at most, so the old one goes before the new one is counted. If
    // its only request was for 100 and it now asks for 10, the counts go from {100: 1} through
    // empty to {10: 1}. The new request also joins the end of the delivery order.
    takeRequestsOf(callback, released);
    ++accuracies_[request->desiredAccuracy()];
    requests_.append(callback, std::move(request));
    requesters_.reset();
  }
  // Called after m_ is released, because it locks m_ itself, but with tuning_ still held, so no
  // other client operation can slip in between the list change and the decision.
  setNextLocationManagerAccuracy(released);
}

void LocationManager::removeLocationUpdatesFor(const std::shared_ptr<ILocationCallback>& callback) {
  std::vector<std::shared_ptr<LocationRequest>> released;
  platform::RecursiveMutexLock tuning(&tuning_);
  {
    platform::MutexLock lock(&m_);
    takeRequestsOf(callback.get(), released);
  }
  // Runs even if the callback had no request. With no requests left at all, that records a stop
  // and stops the platform manager again.
  setNextLocationManagerAccuracy(released);
}

void LocationManager::takeRequestsOf(const ILocationCallback* callback,
                                     std::vector<std::shared_ptr<LocationRequest>>& released) {
  // released may already hold requests from the caller; starting at its old size keeps those from
  // being counted down here.
  const std::size_t before = released.size();
  if (requests_.removeAll(callback, released) == 0) return;
  for (std::size_t i = before; i < released.size(); ++i) {
    auto it = accuracies_.find(released[i]->desiredAccuracy());
    // An entry is erased at zero because the first key is taken as the finest accuracy in demand.
    // With {10: 2, 100: 1}, removing one request for 10 leaves 10 in force; removing the second
    // makes 100 the finest.
    if (it != accuracies_.end() && --it->second == 0) accuracies_.erase(it);
  }
  requesters_.reset();
}

// Runs with tuning_ held, so the platform manager ends in the state this call decides.
void LocationManager::setNextLocationManagerAccuracy(std::vector<std::shared_ptr<LocationRequest>>& released) {
  enum class Action { Stop, NoChange, Change };
  Action action = Action::NoChange;
  double accuracy = 0.0;
  std::optional<double> old;
  std::string correlationId;
  {
    platform::MutexLock lock(&m_);
    const std::optional<double> finest =
        accuracies_.empty() ? std::nullopt : std::optional<double>(accuracies_.begin()->first);
    if (!finest) {
      action = Action::Stop;
      correlationId = correlationId_;
    } else if (currentAccuracy_ && *currentAccuracy_ == *finest) {
      action = Action::NoChange;
    } else {
      action = Action::Change;
      accuracy = *finest;
      old = currentAccuracy_;
      correlationId_ = platform::uuidString();
      correlationId = correlationId_;
    }
  }
  switch (action) {
    case Action::Stop:
      events_->write(EventType::LocationAccuracyChange,
                     JsonValue::object({{"stop", "true"}, {"explit", "false"}, {"correlationId", correlationId}}));
      stopInternal(released);
      break;
    case Action::NoChange: Tracer::log(kSource, "request", "no change"); break;
    case Action::Change: {
      JsonValue details = JsonValue::object({{"new", accuracy}, {"correlationId", correlationId}});
      if (old) details.set("old", *old);
      events_->write(EventType::LocationAccuracyChange, std::move(details));
      start(accuracy);
      break;
    }
  }
}

void LocationManager::sendLocationUpdatesTo(std::shared_ptr<ILocationCallback> callback) {
  if (!callback) return;
  platform::MutexLock lock(&m_);
  const ILocationCallback* key = callback.get();
  // A listener added twice is kept once and holds its place, whereas a repeated request moves to
  // the end. Adding a listener does not start positioning.
  if (listeners_.contains(key)) return;
  listeners_.append(key, std::move(callback));
  listenersSnapshot_.reset();
}

void LocationManager::stopSendingLocationUpdatesTo(const std::shared_ptr<ILocationCallback>& callback) {
  // Declared before the lock, so the listeners it takes are released after unlocking.
  std::vector<std::shared_ptr<ILocationCallback>> removed;
  platform::MutexLock lock(&m_);
  if (listeners_.removeAll(callback.get(), removed) == 0) return;
  listenersSnapshot_.reset();
}

void LocationManager::start(double accuracy) {
  {
    platform::MutexLock lock(&m_);
    // Set before the platform manager is touched, so an authorization change reported back during
    // the calls below finds isRunning true and is acted on.
    currentAccuracy_ = accuracy;
  }
  mgr_->setDesiredAccuracy(accuracy);
  // The delegate is in place before updates can start, so the first readings have somewhere to go.
  mgr_->setDelegate(weak_from_this());
  mgr_->setPausesLocationUpdatesAutomatically(false);
  authorizationDecision(*mgr_, platform::locationPlatform().authorizationStatus());
}

void LocationManager::stop() {
  std::vector<std::shared_ptr<LocationRequest>> released;
  platform::RecursiveMutexLock tuning(&tuning_);
  // Written on every call, even if nothing was running. Unlike the stop that follows from the last
  // request leaving, this record has no correlation id.
  events_->write(EventType::LocationAccuracyChange, JsonValue::object({{"stop", "true"}, {"explit", "true"}}));
  stopInternal(released);
}

// Runs with tuning_ held; the dropped requests go to the caller, to be released after its locks.
void LocationManager::stopInternal(std::vector<std::shared_ptr<LocationRequest>>& released) {
  {
    platform::MutexLock lock(&m_);
    // Accuracy, requests, counts and snapshot are cleared together under one lock, so other
    // threads do not see them disagree. listeners_ is left alone: a later request serves the same
    // listeners again.
    currentAccuracy_.reset();
    requests_.clear(released);
    accuracies_.clear();
    requesters_.reset();
  }
  mgr_->stopUpdatingLocation();
  mgr_->setDelegate({});
}

bool LocationManager::isRunning() const {
  platform::MutexLock lock(&m_);
  // True means that an accuracy has been chosen, not that positions are arriving: permission may
  // still be pending.
  return currentAccuracy_.has_value();
}

void LocationManager::authorizationDecision(PlatformLocationManager& manager, AuthorizationStatus status) {
  // When permission is lacking but can be requested, nothing starts yet; the answer comes through
  // didChangeAuthorizationStatus, which runs this choice again. Only when it cannot be requested
  // is the lack of authorization recorded.
  if (isAuthorized(status)) {
    manager.startUpdatingLocation();
  } else if (manager.respondsToRequestAlwaysAuthorization()) {
    manager.requestAlwaysAuthorization();
  } else {
    events_->write(EventType::LocationNotAuthorized);
  }
}

void LocationManager::didChangeAuthorizationStatus(PlatformLocationManager& manager, AuthorizationStatus status) {
  // Serialised with the client operations: a change reported while a stop is under way must not
  // start updates again on a manager that no longer has this delegate.
  platform::RecursiveMutexLock tuning(&tuning_);
  // m_ is free again once isRunning returns, but the answer holds for the next line because
  // currentAccuracy_ changes only with tuning_ held.
  if (!isRunning()) return;
  authorizationDecision(manager, status);
}

void LocationManager::didUpdateLocations(PlatformLocationManager&, const std::vector<PlatformPosition>& locations) {
  for (const PlatformPosition& location : locations) {
    auto reading = toLocationReading(location, false);
    std::optional<double> accuracy;
    std::shared_ptr<LocationReading> previous;
    std::string correlationId;
    {
      // Reading the old values and storing the new reading in one step gives each record a
      // matching accuracy, id and predecessor. In a batch of three, the second is measured from
      // the first and the third from the second, unless onLocationChanged stores another in
      // between.
      platform::MutexLock lock(&m_);
      accuracy = currentAccuracy_;
      previous = lastLocation_;
      correlationId = correlationId_;
      lastLocation_ = reading;
    }
    // Recording comes first because the next line moves the reading away.
    printDetails(*reading, accuracy, previous, std::move(correlationId));
    notifyAllListeners(std::move(reading));
  }
}

void LocationManager::printDetails(const LocationReading& reading, const std::optional<double>& accuracy,
                                   const std::shared_ptr<LocationReading>& previous, std::string correlationId) const {
  // This runs for every reading on the platform's delegate thread. What the record says is
  // decided here (the rounding against the home, the distance, the local time), from the reading
  // as it is now; its text is built on the recorder's own thread, which also frees it.
  struct Values {
    double acc, altitude, latitude, longitude, speed, vacc;
    std::optional<double> dist, interval;
    Date timestamp;
    bool significant;
    std::string correlationId;
  };
  const auto rounded =
      obfuscate_.obfuscateCoordinatesBasedOffLocation(reading.latitude(), reading.longitude(), reading);
  auto values = std::make_shared<Values>(
      Values{reading.horizontalAccuracy(), reading.altitude(), rounded.latitude, rounded.longitude, reading.speed(),
             reading.verticalAccuracy(),
             previous ? std::optional<double>(reading.distanceFromLocation(*previous)) : std::nullopt, accuracy,
             DateExtensions::toGlobalTime(reading.eventDate()), reading.significantChange(), std::move(correlationId)});
  events_->writeDeferred(EventType::Location, [values = std::move(values)] {
    // The members are added in the order the object keeps them (by key), each at its end, so none
    // is looked up or copied; the record's text does not depend on how the object was built.
    nlohmann::json details(nlohmann::json::value_t::object);
    auto& members = details.get_ref<nlohmann::json::object_t&>();
    const auto add = [&members](const char* key, std::string text) {
      members.emplace_hint(members.end(), key, std::move(text));
    };
    add("acc", decimalText(values->acc));
    add("altitude", decimalText(values->altitude));
    add("correlation_id", std::move(values->correlationId));
    if (values->dist) add("dist", decimalText(*values->dist));
    if (values->interval) add("interval", decimalText(*values->interval));
    add("latitude", decimalText(values->latitude));
    add("location_timestamp", dateText(values->timestamp));
    add("longitude", decimalText(values->longitude));
    add("significant", values->significant ? "true" : "false");
    add("speed", decimalText(values->speed));
    add("vacc", decimalText(values->vacc));
    return JsonAccess::fromRaw(std::move(details));
  });
}

// A reading from the platform is wrapped on the library's queue, which keeps the delegate
// thread's share of a reading small; one handed over already wrapped is passed on as it is.
void LocationManager::notifyAllListeners(std::shared_ptr<LocationReading> reading) {
  auto self = weak_from_this().lock();
  if (!self) {
    traceError("LocationManager.notifyAllListeners : not held by a shared_ptr; reading dropped");
    return;
  }
  DefaultOperationDispatcher::dispatch(
      [self, reading = std::move(reading)] { self->deliver(std::make_shared<LocationChangedArgs>(reading)); });
}

void LocationManager::notifyAllListeners(std::shared_ptr<LocationChangedArgs> args) {
  auto self = weak_from_this().lock();
  if (!self) {
    traceError("LocationManager.notifyAllListeners : not held by a shared_ptr; reading dropped");
    return;
  }
  DefaultOperationDispatcher::dispatch([self, args = std::move(args)] { self->deliver(args); });
}

// One reading on the library's queue: requesters in request order, then listeners. Each list is
// read at the moment its turn comes, and nobody is called while the lock is held.
void LocationManager::deliver(const std::shared_ptr<LocationChangedArgs>& args) {
  std::shared_ptr<const ListenerList> requesters;
  {
    platform::MutexLock lock(&m_);
    if (!requesters_) {
      auto built = std::make_shared<ListenerList>();
      built->reserve(requests_.size());
      requests_.forEach([&](const ILocationCallback*, const std::shared_ptr<LocationRequest>& request) {
        built->push_back(request->locationCallback());
      });
      requesters_ = std::move(built);
    }
    requesters = requesters_;
  }
  for (const auto& requester : *requesters) requester->onLocationChanged(args);
  std::shared_ptr<const ListenerList> listeners;
  {
    platform::MutexLock lock(&m_);
    if (!listenersSnapshot_) listenersSnapshot_ = std::make_shared<const ListenerList>(listeners_.values());
    listeners = listenersSnapshot_;
  }
  for (const auto& listener : *listeners) listener->onLocationChanged(args);
}

void LocationManager::onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) {
  if (!args || !args->reading()) return;
  {
    platform::MutexLock lock(&m_);
    lastLocation_ = args->reading();
  }
  notifyAllListeners(args);
}

std::string LocationManager::description() const {
  platform::MutexLock lock(&m_);
  return "LocationManager " + std::to_string(requests_.size()) +
         " - Acc: " + (currentAccuracy_ ? decimalText(*currentAccuracy_) : std::string("nil")) + " m";
}

std::optional<double> LocationManager::currentAccuracy() const {
  platform::MutexLock lock(&m_);
  return currentAccuracy_;
}

std::shared_ptr<LocationReading> LocationManager::lastLocation() const {
  platform::MutexLock lock(&m_);
  // Null until the first reading arrives; a stop does not clear it.
  return lastLocation_;
}

std::string LocationManager::correlationId() const {
  platform::MutexLock lock(&m_);
  return correlationId_;
}

std::size_t LocationManager::requestCount() const {
  platform::MutexLock lock(&m_);
  return requests_.size();
}

std::size_t LocationManager::listenerCount() const {
  platform::MutexLock lock(&m_);
  return listeners_.size();
}

void LocationManager::didFailWithError(PlatformLocationManager&, const SensorError& error) {
  // An error is only logged: requests and accuracy stay as they are, and isRunning keeps its
  // answer.
  Tracer::logWarning(kSource, "didFailWithError", error.description);
}

void LocationManager::didFinishDeferredUpdatesWithError(PlatformLocationManager&,
                                                        const std::optional<SensorError>& error) {
  if (error) {
    Tracer::logWarning(kSource, "didFinishDeferredUpdatesWithError", error->description);
  } else {
    Tracer::logWarning(kSource, "didFinishDeferredUpdatesWithError");
  }
}

void LocationManager::didPauseLocationUpdates(PlatformLocationManager&) {
  // start turns automatic pausing off; if a pause is reported all the same, it is logged and no
  // state changes.
  Tracer::logWarning(kSource, "pausedUpdates");
}

void LocationManager::didResumeLocationUpdates(PlatformLocationManager&) {
  Tracer::logWarning(kSource, "resumedUpdates");
}

}  // namespace kelto
