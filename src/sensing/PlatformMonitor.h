#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "events/EventType.h"
#include "events/EventSink.h"
#include "foundation/KeyedList.h"
#include "foundation/Tracer.h"
#include "kelto/LocationPlatform.h"
#include "platform/Sync.h"

namespace kelto {

// What the significant-change manager and the visit detector share: one platform manager that
// monitors for a list of clients, told apart by identity. The first client starts the monitoring
// and the last one leaving stops it; a missing authorisation is asked for, or recorded as
// LocationNotAuthorized where it cannot be; the platform's failure, deferral, pause and resume
// reports are warnings under the component's name. Start, stop and the client changes that lead
// to them are serialised; the client list is guarded apart and never held across a call out.
template <class Client>
class PlatformMonitor : public PlatformLocationManagerDelegate {
 public:
  void didChangeAuthorizationStatus(PlatformLocationManager& manager, AuthorizationStatus status) override {
    // Serialised with start and stop, so a late report cannot restart monitoring after a stop.
    platform::RecursiveMutexLock tuning(&tuning_);
    if (!running()) return;
    authorizationDecision(manager, status);
  }
  void didFailWithError(PlatformLocationManager&, const SensorError& error) override {
    Tracer::logWarning(source_, "didFailWithError", error.description);
  }
  void didFinishDeferredUpdatesWithError(PlatformLocationManager&, const std::optional<SensorError>& error) override {
    if (error) {
      Tracer::logWarning(source_, "didFinishDeferredUpdatesWithError", error->description);
    } else {
      Tracer::logWarning(source_, "didFinishDeferredUpdatesWithError");
    }
  }
  void didPauseLocationUpdates(PlatformLocationManager&) override { Tracer::logWarning(source_, "pausedUpdates"); }
  void didResumeLocationUpdates(PlatformLocationManager&) override { Tracer::logWarning(source_, "resumedUpdates"); }

 protected:
  PlatformMonitor(std::shared_ptr<PlatformLocationManager> manager, const char* source,
                  std::shared_ptr<const EventSink> events)
      : mgr_(std::move(manager)), events_(sinkOrUnbound(std::move(events))), source_(source) {}

  // Turns the monitoring on or off; called with the serialising lock held.
  virtual void startLocked() = 0;
  virtual void stopLocked() = 0;
  // What an authorised start asks of the platform manager.
  virtual void startMonitoring(PlatformLocationManager& manager) = 0;

  bool running() const {
    platform::MutexLock lock(&m_);
    return running_;
  }
  void setRunning(bool running) {
    platform::MutexLock lock(&m_);
    running_ = running;
  }
  std::size_t clientCount() const {
    platform::MutexLock lock(&m_);
    return clients_.size();
  }
  // A copy, so the clients are called after the lock is released.
  std::vector<std::shared_ptr<Client>> clients() const {
    platform::MutexLock lock(&m_);
    return clients_.values();
  }

  void addClient(std::shared_ptr<Client> client) {
    if (!client) return;
    platform::RecursiveMutexLock tuning(&tuning_);
    bool first;
    {
      platform::MutexLock lock(&m_);
      const Client* key = client.get();
      clients_.append(key, std::move(client));
      first = clients_.size() == 1;
    }
    if (first) startLocked();
  }

  void removeClient(const std::shared_ptr<Client>& client) {
    // Entries may hold the last reference to their client: released after every lock.
    std::vector<std::shared_ptr<Client>> released;
    platform::RecursiveMutexLock tuning(&tuning_);
    bool empty;
    {
      platform::MutexLock lock(&m_);
      clients_.removeAll(client.get(), released);
      empty = clients_.empty();
    }
    if (empty) stopLocked();
  }

  void startMonitor() {
    platform::RecursiveMutexLock tuning(&tuning_);
    startLocked();
  }
  void stopMonitor() {
    platform::RecursiveMutexLock tuning(&tuning_);
    stopLocked();
  }

  void authorizationDecision(PlatformLocationManager& manager, AuthorizationStatus status) {
    if (isAuthorized(status)) {
      startMonitoring(manager);
    } else if (manager.respondsToRequestAlwaysAuthorization()) {
      manager.requestAlwaysAuthorization();
    } else {
      events_->write(EventType::LocationNotAuthorized, JsonValue::object());
    }
  }

  const std::shared_ptr<PlatformLocationManager> mgr_;
  const std::shared_ptr<const EventSink> events_;

 private:
  const char* const source_;
  // Recursive, so a backend that reports back on the calling thread cannot lock itself out.
  platform::RecursiveMutex tuning_;
  mutable platform::Mutex m_;
  // In the order they came, found by identity (a client added twice is there twice).
  KeyedList<const Client*, std::shared_ptr<Client>> clients_ GUARDED_BY(m_);
  bool running_ GUARDED_BY(m_) = false;
};

}  // namespace kelto
