#include "platform/Sensors.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/HostGate.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/Sync.h"

namespace kelto::platform {
namespace {

// A manager that keeps what it is told and never delivers anything.
class UnavailableLocationManager final : public PlatformLocationManager {
 public:
  double desiredAccuracy() const override {
    MutexLock lock(&m_);
    return accuracy_;
  }
  void setDesiredAccuracy(double metres) override {
    MutexLock lock(&m_);
    accuracy_ = metres;
  }
  std::shared_ptr<PlatformLocationManagerDelegate> delegate() const override {
    MutexLock lock(&m_);
    return delegate_.lock();
  }
  void setDelegate(std::weak_ptr<PlatformLocationManagerDelegate> delegate) override {
    MutexLock lock(&m_);
    delegate_ = std::move(delegate);
  }
  bool pausesLocationUpdatesAutomatically() const override {
    MutexLock lock(&m_);
    return pauses_;
  }
  void setPausesLocationUpdatesAutomatically(bool pauses) override {
    MutexLock lock(&m_);
    pauses_ = pauses;
  }
  void startUpdatingLocation() override {}
  void stopUpdatingLocation() override {}
  void startMonitoringSignificantLocationChanges() override {}
  void stopMonitoringSignificantLocationChanges() override {}
  void startMonitoringVisits() override {}
  void stopMonitoringVisits() override {}
  bool respondsToRequestAlwaysAuthorization() const override { return false; }
  void requestAlwaysAuthorization() override {}

 private:
  mutable Mutex m_;
  double accuracy_ GUARDED_BY(m_) = 0.0;
  // Weak, so a manager does not keep its delegate alive; delegate() answers null once it has gone.
  std::weak_ptr<PlatformLocationManagerDelegate> delegate_ GUARDED_BY(m_);
  bool pauses_ GUARDED_BY(m_) = true;
};

// On the heap and never deleted, so the flag stays usable while static objects are destroyed at
// exit. Both methods of UnavailableLocationPlatform share it, which is why one warning covers them
// together.
std::once_flag& locationNotice() {
  static auto* flag = new std::once_flag;
  return *flag;
}

void noteLocationUnavailable() {
  std::call_once(locationNotice(), [] {
    logLine(LogLevel::Warning, "Sensors : no location backend is configured; location services are not available");
  });
}

class UnavailableLocationPlatform final : public LocationPlatform {
 public:
  std::shared_ptr<PlatformLocationManager> makeLocationManager() override {
    noteLocationUnavailable();
    return std::make_shared<UnavailableLocationManager>();
  }
  AuthorizationStatus authorizationStatus() const override {
    noteLocationUnavailable();
    return AuthorizationStatus::Restricted;
  }
};

class UnavailableMotionPlatform final : public MotionPlatform {
 public:
  // The dates are not looked at: whatever the range, a query with a handler ends in the same
  // error.
  void query(Date, Date, Executor queue, Handler handler) override {
    static auto* notice = new std::once_flag;
    std::call_once(*notice, [] {
      logLine(LogLevel::Warning, "Sensors : no motion backend is configured; motion activity is not available");
    });
    if (!handler) return;
    // The handler moves into the closure because the queue may run it after this call has
    // returned.
    auto answer = [handler = std::move(handler)] {
      handler(std::nullopt, SensorError{"kelto.sensors", 1, "Motion activity is not available."});
    };
    // With an empty queue the handler runs on the calling thread, before query returns.
    if (queue) {
      queue(std::move(answer));
    } else {
      answer();
    }
  }
};

class GatedLocationManager;

}  // namespace

// Held by shared_ptr from the gated platforms and from the managers they make, so the gate and its
// lists outlast HostSensors for a manager that is still in use.
struct HostSensors::Shared {
  HostGate gate;
  Mutex m;
  // Weak, because the managers hold this struct in turn; strong pointers would form a cycle that
  // keeps both alive. Entries whose manager has gone are skipped by close().
  std::vector<std::weak_ptr<GatedLocationManager>> managers GUARDED_BY(m);
  // What the host's managers call back through; a host may hold one after its manager is gone.
  std::vector<std::shared_ptr<PlatformLocationManagerDelegate>> relays GUARDED_BY(m);
};

namespace {

// A host's location manager behind the sensors' gate. It remembers which services the library
// started, so that the end of the library's use stops exactly those. The host's callbacks reach
// the library's delegate through a relay that names this manager, the one the library holds, so
// that what the delegate calls back passes the gate too; once the gate is closed the relay
// passes nothing on.
class GatedLocationManager final : public PlatformLocationManager,
                                   public std::enable_shared_from_this<GatedLocationManager> {
 public:
  GatedLocationManager(std::shared_ptr<HostSensors::Shared> shared, std::shared_ptr<PlatformLocationManager> host)
      : shared_(std::move(shared)), host_(std::move(host)) {}

  double desiredAccuracy() const override {
    return call([](PlatformLocationManager& m) { return m.desiredAccuracy(); },
                [&] { return fallback_.desiredAccuracy(); });
  }
  void setDesiredAccuracy(double metres) override {
    fallback_.setDesiredAccuracy(metres);
    call([&](PlatformLocationManager& m) { m.setDesiredAccuracy(metres); }, [] {});
  }
  std::shared_ptr<PlatformLocationManagerDelegate> delegate() const override {
    MutexLock lock(&m_);
    return delegate_.lock();
  }
  void setDelegate(std::weak_ptr<PlatformLocationManagerDelegate> delegate) override {
    // The host sees the relay under the delegate's own ownership: it lapses exactly when the
    // library's delegate goes. The relay itself lives as long as the gate.
    std::shared_ptr<PlatformLocationManagerDelegate> seen;
    if (auto strong = delegate.lock()) {
      auto relay = std::make_shared<Relay>(weak_from_this(), delegate);
      {
        MutexLock lock(&shared_->m);
        shared_->relays.push_back(relay);
      }
      seen = std::shared_ptr<PlatformLocationManagerDelegate>(strong, relay.get());
    }
    {
      MutexLock lock(&m_);
      delegate_ = std::move(delegate);
    }
    call([&](PlatformLocationManager& m) { m.setDelegate(seen); }, [] {});
  }
  bool pausesLocationUpdatesAutomatically() const override {
    return call([](PlatformLocationManager& m) { return m.pausesLocationUpdatesAutomatically(); },
                [&] { return fallback_.pausesLocationUpdatesAutomatically(); });
  }
  void setPausesLocationUpdatesAutomatically(bool pauses) override {
    fallback_.setPausesLocationUpdatesAutomatically(pauses);
    call([&](PlatformLocationManager& m) { m.setPausesLocationUpdatesAutomatically(pauses); }, [] {});
  }
  void startUpdatingLocation() override {
    toggle(&GatedLocationManager::updating_, true, &PlatformLocationManager::startUpdatingLocation);
  }
  void stopUpdatingLocation() override {
    toggle(&GatedLocationManager::updating_, false, &PlatformLocationManager::stopUpdatingLocation);
  }
  void startMonitoringSignificantLocationChanges() override {
    toggle(&GatedLocationManager::significant_, true,
           &PlatformLocationManager::startMonitoringSignificantLocationChanges);
  }
  void stopMonitoringSignificantLocationChanges() override {
    toggle(&GatedLocationManager::significant_, false,
           &PlatformLocationManager::stopMonitoringSignificantLocationChanges);
  }
  void startMonitoringVisits() override {
    toggle(&GatedLocationManager::visits_, true, &PlatformLocationManager::startMonitoringVisits);
  }
  void stopMonitoringVisits() override {
    toggle(&GatedLocationManager::visits_, false, &PlatformLocationManager::stopMonitoringVisits);
  }
  bool respondsToRequestAlwaysAuthorization() const override {
    return call([](PlatformLocationManager& m) { return m.respondsToRequestAlwaysAuthorization(); },
                [] { return false; });
  }
  void requestAlwaysAuthorization() override {
    call([](PlatformLocationManager& m) { m.requestAlwaysAuthorization(); }, [] {});
  }

  // Called while the gate is still open, once the library's own work has ended.
  void stopWhatWasStarted() {
    // Copied out first, because each stop goes through toggle, which takes m_ itself, and a Mutex
    // cannot be locked twice by one thread. With updates and visits started and visits stopped
    // again, the copies read true, false, false and only stopUpdatingLocation is called.
    bool updating, significant, visits;
    {
      MutexLock lock(&m_);
      updating = updating_;
      significant = significant_;
      visits = visits_;
    }
    if (updating) stopUpdatingLocation();
    if (significant) stopMonitoringSignificantLocationChanges();
    if (visits) stopMonitoringVisits();
  }
  // Called once the gate is closed: no call is inside, none can enter.
  void release() {
    MutexLock lock(&m_);
    host_.reset();
  }

 private:
  // Runs forward on the host under a pass, or closed when there is no pass or no host. The result
  // type comes from closed, so what forward returns must convert to it.
  template <class F, class G>
  auto call(F&& forward, G&& closed) const -> decltype(closed()) {
    // Declared first and so destroyed last: the pass covers the whole of forward, and the local
    // reference to the host is gone before the pass is given up.
    HostGate::Pass pass(shared_->gate);
    std::shared_ptr<PlatformLocationManager> host;
    if (pass) {
      MutexLock lock(&m_);
      host = host_;
    }
    if (!host) return closed();
    // m_ is free by now, so a host that calls its delegate from inside this call can reach the
    // manager again without a deadlock.
    return forward(*host);
  }
  // The flag goes by member, not by reference, so it is only ever touched with m_ held.
  void toggle(bool GatedLocationManager::*started, bool start, void (PlatformLocationManager::*method)()) {
    {
      // Recorded before the host is called, and also when the gate is closed and the host is not
      // called at all.
      MutexLock lock(&m_);
      this->*started = start;
    }
    call([&](PlatformLocationManager& m) { (m.*method)(); }, [] {});
  }

  // Weak on both sides. The shared state keeps the relay, and the manager holds the shared state,
  // so a strong pointer back to the manager would close a cycle.
  class Relay final : public PlatformLocationManagerDelegate {
   public:
    Relay(std::weak_ptr<GatedLocationManager> manager, std::weak_ptr<PlatformLocationManagerDelegate> delegate)
        : manager_(std::move(manager)), delegate_(std::move(delegate)) {}
    // The manager the host passes is dropped and the delegate gets the gated one, here and in the
    // callbacks below.
    void didUpdateLocations(PlatformLocationManager&, const std::vector<PlatformPosition>& locations) override {
      relay([&](auto& d, auto& m) { d.didUpdateLocations(m, locations); });
    }
    void didVisit(PlatformLocationManager&, const PlatformVisit& visit) override {
      relay([&](auto& d, auto& m) { d.didVisit(m, visit); });
    }
    void didChangeAuthorizationStatus(PlatformLocationManager&, AuthorizationStatus status) override {
      relay([&](auto& d, auto& m) { d.didChangeAuthorizationStatus(m, status); });
    }
    void didFailWithError(PlatformLocationManager&, const SensorError& error) override {
      relay([&](auto& d, auto& m) { d.didFailWithError(m, error); });
    }
    void didFinishDeferredUpdatesWithError(PlatformLocationManager&, const std::optional<SensorError>& error) override {
      relay([&](auto& d, auto& m) { d.didFinishDeferredUpdatesWithError(m, error); });
    }
    void didPauseLocationUpdates(PlatformLocationManager&) override {
      relay([&](auto& d, auto& m) { d.didPauseLocationUpdates(m); });
    }
    void didResumeLocationUpdates(PlatformLocationManager&) override {
      relay([&](auto& d, auto& m) { d.didResumeLocationUpdates(m); });
    }

   private:
    template <class F>
    void relay(F&& deliver) {
      // The strong pointers keep manager and delegate alive until deliver returns, even if the
      // callback drops the library's last reference to either.
      auto manager = manager_.lock();
      auto delegate = delegate_.lock();
      if (!manager || !delegate || manager->shared_->gate.isClosed()) return;
      deliver(*delegate, *manager);
    }
    const std::weak_ptr<GatedLocationManager> manager_;
    const std::weak_ptr<PlatformLocationManagerDelegate> delegate_;
  };

  const std::shared_ptr<HostSensors::Shared> shared_;
  mutable Mutex m_;
  std::shared_ptr<PlatformLocationManager> host_ GUARDED_BY(m_);
  std::weak_ptr<PlatformLocationManagerDelegate> delegate_ GUARDED_BY(m_);
  bool updating_ GUARDED_BY(m_) = false;
  bool significant_ GUARDED_BY(m_) = false;
  bool visits_ GUARDED_BY(m_) = false;
  // Mirrors the settings made on this manager for use after the close. It has its own lock, so it
  // is used without m_.
  UnavailableLocationManager fallback_;
};

class GatedLocationPlatform final : public LocationPlatform {
 public:
  GatedLocationPlatform(std::shared_ptr<HostSensors::Shared> shared, std::shared_ptr<LocationPlatform> host)
      : shared_(std::move(shared)), host_(std::move(host)) {}

  std::shared_ptr<PlatformLocationManager> makeLocationManager() override {
    std::shared_ptr<PlatformLocationManager> made;
    // The pass ends with this statement and covers only the making; the new manager takes its own
    // pass for each call.
    if (HostGate::Pass pass(shared_->gate); pass) made = host()->makeLocationManager();
    // Reached without a pass, or when the host returned null. Such a manager has nothing to stop
    // or release, so it is not registered for close().
    if (!made) return std::make_shared<UnavailableLocationManager>();
    auto gated = std::make_shared<GatedLocationManager>(shared_, std::move(made));
    MutexLock lock(&shared_->m);
    shared_->managers.push_back(gated);
    return gated;
  }
  AuthorizationStatus authorizationStatus() const override {
    // Asked afresh on each call and not cached, so after the close the status reads Restricted
    // whatever the host last said.
    if (HostGate::Pass pass(shared_->gate); pass) return host()->authorizationStatus();
    return AuthorizationStatus::Restricted;
  }
  void release() {
    MutexLock lock(&m_);
    host_.reset();
  }

 private:
  // Only called with a pass: the host's object is released only once no pass can be had.
  std::shared_ptr<LocationPlatform> host() const {
    MutexLock lock(&m_);
    return host_;
  }

  const std::shared_ptr<HostSensors::Shared> shared_;
  mutable Mutex m_;
  std::shared_ptr<LocationPlatform> host_ GUARDED_BY(m_);
};

class GatedMotionPlatform final : public MotionPlatform {
 public:
  GatedMotionPlatform(std::shared_ptr<HostSensors::Shared> shared, std::shared_ptr<MotionPlatform> host)
      : shared_(std::move(shared)), host_(std::move(host)) {}

  void query(Date from, Date to, Executor queue, Handler handler) override {
    // queue and handler are moved from only inside this branch, which returns, so the code below
    // still has both when no pass was given.
    if (HostGate::Pass pass(shared_->gate); pass) {
      std::shared_ptr<MotionPlatform> host;
      {
        MutexLock lock(&m_);
        host = host_;
      }
      // Called with m_ released, so a handler that the host runs on the spot does not find this
      // object locked.
      host->query(from, to, std::move(queue), std::move(handler));
      return;
    }
    if (!handler) return;
    // The same error as the unconfigured platform gives, so a caller handles one failure for both
    // cases; no warning is logged here.
    auto answer = [handler = std::move(handler)] {
      handler(std::nullopt, SensorError{"kelto.sensors", 1, "Motion activity is not available."});
    };
    if (queue) {
      queue(std::move(answer));
    } else {
      answer();
    }
  }
  void release() {
    MutexLock lock(&m_);
    host_.reset();
  }

 private:
  const std::shared_ptr<HostSensors::Shared> shared_;
  mutable Mutex m_;
  std::shared_ptr<MotionPlatform> host_ GUARDED_BY(m_);
};

}  // namespace

HostSensors::HostSensors(std::shared_ptr<LocationPlatform> location, std::shared_ptr<MotionPlatform> motion)
    : shared_(std::make_shared<Shared>()) {
  // A null backend is not wrapped, so location() or motion() returns null and the lookup functions
  // below choose the unavailable platform instead.
  if (location) location_ = std::make_shared<GatedLocationPlatform>(shared_, std::move(location));
  if (motion) motion_ = std::make_shared<GatedMotionPlatform>(shared_, std::move(motion));
}

HostSensors::~HostSensors() = default;

// Plain pointers to objects that HostSensors owns. close() empties the wrappers but keeps them, so
// the pointers stay valid until HostSensors is destroyed.
LocationPlatform* HostSensors::location() const { return location_.get(); }
MotionPlatform* HostSensors::motion() const { return motion_.get(); }

void HostSensors::close(bool stopAndRelease) {
  // Strong references, collected under the lock and used after it: no manager can go away midway,
  // and the host is called with the shared mutex free.
  std::vector<std::shared_ptr<GatedLocationManager>> managers;
  {
    MutexLock lock(&shared_->m);
    for (const auto& weak : shared_->managers) {
      if (auto manager = weak.lock()) managers.push_back(std::move(manager));
    }
  }
  if (stopAndRelease) {
    // Has to come before the gate closes. Each stop needs a pass; without one toggle would only
    // clear the flag and the host's service would go on running.
    for (const auto& manager : managers) manager->stopWhatWasStarted();
  }
  shared_->gate.close();
  // At exit the host's objects are kept: letting go of them would destroy them while the
  // process tears down.
  if (!stopAndRelease) return;
  // Calls that hold a pass use these objects, so they are dropped only after the close.
  // GatedMotionPlatform::query relies on this order when it uses its host pointer without a null
  // check.
  for (const auto& manager : managers) manager->release();
  // The casts hold because the constructor puts nothing but the gated types into these two
  // members.
  if (location_) static_cast<GatedLocationPlatform&>(*location_).release();
  if (motion_) static_cast<GatedMotionPlatform&>(*motion_).release();
}

namespace {}  // namespace

LocationPlatform& locationPlatform() {
  // A backend whose gate has closed is still returned here; its wrapper then gives the unavailable
  // answers itself.
  if (auto* configured = Platform::instance().sensors().location()) return *configured;
  // Created on first use and never destroyed, so references handed out stay valid through exit.
  static auto* unavailable = new UnavailableLocationPlatform;
  return *unavailable;
}

MotionPlatform& motionPlatform() {
  if (auto* configured = Platform::instance().sensors().motion()) return *configured;
  static auto* unavailable = new UnavailableMotionPlatform;
  return *unavailable;
}

}  // namespace kelto::platform
