#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kelto/Date.h"
#include "kelto/Export.h"
#include "kelto/SensorError.h"

namespace kelto {

// The location services a host binds to the library. A host on a device with real sensors
// implements LocationPlatform and PlatformLocationManager over its own positioning; tests and
// the example program use the simulated backend. Geodesic distance does not belong here:
// Location measures it.

// Dates a visit uses when one of its ends is unknown: a visit still going on departs in the
// distant future; a visit whose start was missed arrived in the distant past. Compared exactly.
inline constexpr Date kDistantPast = -62135769600.0;   // year 1
inline constexpr Date kDistantFuture = 64092211200.0;  // year 4001

// Desired accuracies in metres; a smaller value is finer and "best" is the finest there is.
struct KELTO_API LocationAccuracy {
  static constexpr double best = -1.0;
  static constexpr double hundredMeters = 100.0;
  static constexpr double threeKilometers = 3000.0;
};

// The application's permission to locate, the same for every manager of the process.
enum class AuthorizationStatus : int {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  AuthorizedAlways = 3,
  AuthorizedWhenInUse = 4,
};

inline constexpr int rawValue(AuthorizationStatus s) { return static_cast<int>(s); }
inline constexpr std::optional<AuthorizationStatus> authorizationStatusFromRawValue(int raw) {
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<AuthorizationStatus>(raw);
}
// Both "always" and "when in use" let positioning run.
inline constexpr bool isAuthorized(AuthorizationStatus s) {
  return s == AuthorizationStatus::AuthorizedAlways || s == AuthorizationStatus::AuthorizedWhenInUse;
}
inline constexpr std::string_view description(AuthorizationStatus s) {
  switch (s) {
    case AuthorizationStatus::NotDetermined: return "NotDetermined";
    case AuthorizationStatus::Restricted: return "Restricted";
    case AuthorizationStatus::Denied: return "Denied";
    case AuthorizationStatus::AuthorizedAlways: return "AuthorizedAlways";
    case AuthorizationStatus::AuthorizedWhenInUse: return "AuthorizedWhenInUse";
  }
  return "Unknown";
}

struct KELTO_API PlatformCoordinate {
  double latitude = 0.0;   // degrees
  double longitude = 0.0;  // degrees
};

// One position fix as the platform gives it. Negative accuracies, course or speed mark the value
// as invalid; they are passed on as they stand.
struct KELTO_API PlatformPosition {
  PlatformCoordinate coordinate;
  Date timestamp = 0.0;
  double horizontalAccuracy = 0.0;  // metres
  double verticalAccuracy = -1.0;   // metres
  double altitude = 0.0;            // metres
  double course = -1.0;             // degrees
  double speed = -1.0;              // metres per second
};

// One visit: a stay at a place, reported once when it begins (departure in the distant future)
// and once more when it ends.
struct KELTO_API PlatformVisit {
  PlatformCoordinate coordinate;
  double horizontalAccuracy = 0.0;  // metres
  Date arrivalDate = kDistantPast;
  Date departureDate = kDistantFuture;
};

class PlatformLocationManager;

// What a platform location manager reports to its delegate. Every operation has an empty default,
// so a delegate overrides only what it listens to. A backend calls all of them on one thread of
// its own, one at a time, and never while holding a lock the delegate could need.
class KELTO_API PlatformLocationManagerDelegate {
 public:
  virtual ~PlatformLocationManagerDelegate() = default;

  // New fixes from standard updates or from significant-change monitoring, oldest first.
  virtual void didUpdateLocations(PlatformLocationManager& /*manager*/,
                                  const std::vector<PlatformPosition>& /*locations*/) {}
  virtual void didVisit(PlatformLocationManager& /*manager*/, const PlatformVisit& /*visit*/) {}
  virtual void didChangeAuthorizationStatus(PlatformLocationManager& /*manager*/, AuthorizationStatus /*status*/) {}
  virtual void didFailWithError(PlatformLocationManager& /*manager*/, const SensorError& /*error*/) {}
  // No error means the deferred updates finished normally.
  virtual void didFinishDeferredUpdatesWithError(PlatformLocationManager& /*manager*/,
                                                 const std::optional<SensorError>& /*error*/) {}
  virtual void didPauseLocationUpdates(PlatformLocationManager& /*manager*/) {}
  virtual void didResumeLocationUpdates(PlatformLocationManager& /*manager*/) {}
};

// One platform location-manager object. Managers are independent of each other: each has its
// own delegate, accuracy and monitoring, and one stopping leaves the others running.
// Safe to call from any thread.
class KELTO_API PlatformLocationManager {
 public:
  virtual ~PlatformLocationManager() = default;

  virtual double desiredAccuracy() const = 0;
  virtual void setDesiredAccuracy(double metres) = 0;

  // The delegate is held weakly: the manager never keeps it alive. An empty pointer clears it.
  virtual std::shared_ptr<PlatformLocationManagerDelegate> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<PlatformLocationManagerDelegate> delegate) = 0;

  virtual bool pausesLocationUpdatesAutomatically() const = 0;
  virtual void setPausesLocationUpdatesAutomatically(bool pauses) = 0;

  virtual void startUpdatingLocation() = 0;
  virtual void stopUpdatingLocation() = 0;
  virtual void startMonitoringSignificantLocationChanges() = 0;
  virtual void stopMonitoringSignificantLocationChanges() = 0;
  virtual void startMonitoringVisits() = 0;
  virtual void stopMonitoringVisits() = 0;

  // Whether this manager can ask the user for permission to locate at all times. Call
  // requestAlwaysAuthorization only when it answers true; the answer comes back as an
  // authorisation change to the delegate.
  virtual bool respondsToRequestAlwaysAuthorization() const = 0;
  virtual void requestAlwaysAuthorization() = 0;
};

// The host's location backend: makes manager objects and answers the process-wide permission.
class KELTO_API LocationPlatform {
 public:
  virtual ~LocationPlatform() = default;
  virtual std::shared_ptr<PlatformLocationManager> makeLocationManager() = 0;
  virtual AuthorizationStatus authorizationStatus() const = 0;
};

}  // namespace kelto
