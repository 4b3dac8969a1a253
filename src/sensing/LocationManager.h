#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelto/LocationPlatform.h"
#include "foundation/ILocationManager.h"
#include "foundation/KeyedList.h"
#include "places/ObfuscateUtil.h"
#include "platform/Sync.h"
#include "sensing/LocationReading.h"

namespace kelto {

class CachedHome;
class EventSink;

// The library's one source of continuous positions over its own platform manager. Make it with
// std::make_shared: the platform manager holds it weakly as its delegate while positioning runs.
//
// Clients call it from several threads (the library's queue, the uploader's wake lock, the
// scheduler's callers) while the platform reports on its delegate thread. The fields sit behind a
// lock that is never held while a client, the recorder or the platform manager is called; client
// operations that retune the platform are serialised among themselves so the platform always ends
// in the state the last of them chose.
class LocationManager : public ILocationManager,
                        public PlatformLocationManagerDelegate,
                        public std::enable_shared_from_this<LocationManager> {
 public:
  // Starts nothing: no delegate is set and no permission is asked for. Records through the sink,
  // each reading rounded against the home the cache keeps.
  LocationManager(std::shared_ptr<PlatformLocationManager> manager, std::shared_ptr<const EventSink> events,
                  std::shared_ptr<CachedHome> home);

  void requestLocationUpdatesWith(std::shared_ptr<LocationRequest> request) override;
  void removeLocationUpdatesFor(const std::shared_ptr<ILocationCallback>& callback) override;
  void sendLocationUpdatesTo(std::shared_ptr<ILocationCallback> callback) override;
  void stopSendingLocationUpdatesTo(const std::shared_ptr<ILocationCallback>& callback) override;
  void stop() override;
  bool isRunning() const override;

  // Stores the reading as the latest and hands it to the clients, recording nothing.
  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) override;

  // "LocationManager <requests> - Acc: <accuracy or nil> m"
  std::string description() const;

  // Snapshots, for diagnostics and tests.
  std::optional<double> currentAccuracy() const;
  std::shared_ptr<LocationReading> lastLocation() const;
  std::string correlationId() const;
  std::size_t requestCount() const;
  std::size_t listenerCount() const;

  // Platform delegate.
  void didChangeAuthorizationStatus(PlatformLocationManager& manager, AuthorizationStatus status) override;
  void didUpdateLocations(PlatformLocationManager& manager, const std::vector<PlatformPosition>& locations) override;
  void didFailWithError(PlatformLocationManager& manager, const SensorError& error) override;
  void didFinishDeferredUpdatesWithError(PlatformLocationManager& manager,
                                         const std::optional<SensorError>& error) override;
  void didPauseLocationUpdates(PlatformLocationManager& manager) override;
  void didResumeLocationUpdates(PlatformLocationManager& manager) override;

 private:
  void setNextLocationManagerAccuracy(std::vector<std::shared_ptr<LocationRequest>>& released);
  // Moves the callback's requests to released.
  void takeRequestsOf(const ILocationCallback* callback, std::vector<std::shared_ptr<LocationRequest>>& released)
      EXCLUSIVE_LOCKS_REQUIRED(m_);
  void start(double accuracy);
  void stopInternal(std::vector<std::shared_ptr<LocationRequest>>& released);
  void authorizationDecision(PlatformLocationManager& manager, AuthorizationStatus status);
  void notifyAllListeners(std::shared_ptr<LocationReading> reading);
  void notifyAllListeners(std::shared_ptr<LocationChangedArgs> args);
  void deliver(const std::shared_ptr<LocationChangedArgs>& args);
  void printDetails(const LocationReading& reading, const std::optional<double>& accuracy,
                    const std::shared_ptr<LocationReading>& previous, std::string correlationId) const;

  const std::shared_ptr<PlatformLocationManager> mgr_;
  const std::shared_ptr<const EventSink> events_;
  const ObfuscateUtil obfuscate_;

  // Serialises the client operations that retune the platform manager.
  // Recursive, so a backend that reports back on the calling thread cannot lock itself out.
  platform::RecursiveMutex tuning_;
  // Guards the fields below; never held across a call out.
  mutable platform::Mutex m_;
  using ListenerList = std::vector<std::shared_ptr<ILocationCallback>>;
  // The requests in the order they were made, one per callback, found by the callback; and their
  // accuracies, ordered, so the finest is at hand without a walk of the requests.
  struct FinerFirst {
    bool operator()(double a, double b) const;
  };
  KeyedList<const ILocationCallback*, std::shared_ptr<LocationRequest>> requests_ GUARDED_BY(m_);
  // How many requests ask for each accuracy: thousands of requests share a handful of them.
  std::map<double, std::size_t, FinerFirst> accuracies_ GUARDED_BY(m_);
  KeyedList<const ILocationCallback*, std::shared_ptr<ILocationCallback>> listeners_ GUARDED_BY(m_);
  // What a delivery walks: built by the first delivery after a change and shared by the later
  // ones, so a reading takes a list with a single reference count and a change costs no copy.
  // A change drops them; the callbacks they hold are still held by the lists or by the caller's
  // released entries, so none is destroyed under the lock.
  std::shared_ptr<const ListenerList> requesters_ GUARDED_BY(m_);
  std::shared_ptr<const ListenerList> listenersSnapshot_ GUARDED_BY(m_);
  std::optional<double> currentAccuracy_ GUARDED_BY(m_);
  std::shared_ptr<LocationReading> lastLocation_ GUARDED_BY(m_);
  std::string correlationId_ GUARDED_BY(m_);
};

}  // namespace kelto
