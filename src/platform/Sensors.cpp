#include "platform/Sensors.h"

#include <mutex>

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
  std::weak_ptr<PlatformLocationManagerDelegate> delegate_ GUARDED_BY(m_);
  bool pauses_ GUARDED_BY(m_) = true;
};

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
  void query(Date, Date, Executor queue, Handler handler) override {
    static auto* notice = new std::once_flag;
    std::call_once(*notice, [] {
      logLine(LogLevel::Warning, "Sensors : no motion backend is configured; motion activity is not available");
    });
    if (!handler) return;
    auto answer = [handler = std::move(handler)] {
      handler(std::nullopt, SensorError{"kelto.sensors", 1, "Motion activity is not available."});
    };
    if (queue) {
      queue(std::move(answer));
    } else {
      answer();
    }
  }
};

}  // namespace

LocationPlatform& locationPlatform() {
  if (const auto& configured = Platform::instance().config().locationPlatform) return *configured;
  static auto* unavailable = new UnavailableLocationPlatform;
  return *unavailable;
}

MotionPlatform& motionPlatform() {
  if (const auto& configured = Platform::instance().config().motionPlatform) return *configured;
  static auto* unavailable = new UnavailableMotionPlatform;
  return *unavailable;
}

}  // namespace kelto::platform
