#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kelto/Export.h"
#include "kelto/LocationPlatform.h"

namespace kelto::platform {

// One call made on the simulated location platform, as the call log keeps it.
struct KELTO_API LocationPlatformCall {
  static constexpr int kPlatform = -1;  // the process-wide status read, made on no manager

  int manager = kPlatform;  // the manager's index in creation order
  std::string name;         // "setDesiredAccuracy", "startUpdatingLocation", ...
  std::string argument;     // "" for calls without one

  // "0 setDesiredAccuracy 3000", "2 startMonitoringSignificantLocationChanges",
  // "platform authorizationStatus 3".
  std::string text() const;
  bool operator==(const LocationPlatformCall&) const = default;
};
KELTO_API std::ostream& operator<<(std::ostream& os, const LocationPlatformCall& call);

// A location backend driven by the test, the example program or a replay. Managers are numbered
// in the order they are made (the component graph makes the location manager, the visit detector's
// and the significant-change manager's in that order: 0, 1, 2).
//
// Every call on a manager is logged in order, across all managers, with its arguments: accuracies
// as the shortest decimal text that reads back exactly ("-1", "3000", "12.5"), Booleans as
// "true"/"false", the delegate as "set"/"nil", the status read by its raw value. Queries other
// than the process-wide status (the getters, respondsToRequestAlwaysAuthorization) are not logged.
//
// Everything injected reaches the delegates asynchronously on the one "platform delegate" queue,
// in injection order, and counts as work for SimWorld::runUntilIdle. A delegate is looked up when
// its callback runs, so one cleared or destroyed by then hears nothing.
//
// The process-wide status starts at AuthorizedAlways and requestAlwaysAuthorization is
// available, so a simulation senses from the start unless the test says otherwise.
class KELTO_API SimulatedLocationPlatform final : public LocationPlatform {
 public:
  struct ManagerState {
    double desiredAccuracy = 0.0;
    bool hasDelegate = false;
    bool pausesLocationUpdatesAutomatically = true;
    bool updatingLocation = false;
    bool monitoringSignificantLocationChanges = false;
    bool monitoringVisits = false;
  };

  SimulatedLocationPlatform();
  ~SimulatedLocationPlatform() override;
  SimulatedLocationPlatform(const SimulatedLocationPlatform&) = delete;
  SimulatedLocationPlatform& operator=(const SimulatedLocationPlatform&) = delete;

  // LocationPlatform.
  std::shared_ptr<PlatformLocationManager> makeLocationManager() override;
  AuthorizationStatus authorizationStatus() const override;

  // Permission. A change is reported to every manager that has a delegate, as the platform does
  // when the user changes the application's permission; setting the same status again reports
  // nothing.
  void setAuthorizationStatus(AuthorizationStatus status);
  // Whether managers answer requestAlwaysAuthorization (for managers already made, too).
  void setRequestAlwaysAuthorizationAvailable(bool available);

  std::size_t managerCount() const;
  // The manager made index-th; null for an index never made or a manager already released.
  std::shared_ptr<PlatformLocationManager> manager(int index) const;
  // The state of a manager as its calls left it (a default state for an unknown index).
  ManagerState managerState(int index) const;

  std::vector<LocationPlatformCall> calls() const;
  // The log as texts; with a manager index, only that manager's calls.
  std::vector<std::string> callTexts() const;
  std::vector<std::string> callTexts(int manager) const;
  void clearCalls();

  // Injection. Each answers how many managers the callback was queued for. `only` restricts it to
  // one manager (which must still qualify).
  //
  // Fixes of standard updates: to managers updating locations while the application is authorised.
  int injectLocations(std::vector<PlatformPosition> batch, std::optional<int> only = std::nullopt);
  // Significant changes: to managers monitoring significant changes while authorised.
  int injectSignificantChanges(std::vector<PlatformPosition> batch, std::optional<int> only = std::nullopt);
  // A visit: to managers monitoring visits while authorised. No departure: the visit goes on
  // (its departure date is the distant future).
  int injectVisit(PlatformCoordinate coordinate, double horizontalAccuracy, Date arrivalDate,
                  std::optional<Date> departureDate = std::nullopt, std::optional<int> only = std::nullopt);
  // Failures, the end of deferred updates, pauses and resumptions: to every manager with a delegate.
  int injectFailure(SensorError error, std::optional<int> only = std::nullopt);
  int injectDeferredUpdatesFinished(std::optional<SensorError> error, std::optional<int> only = std::nullopt);
  int injectPause(std::optional<int> only = std::nullopt);
  int injectResume(std::optional<int> only = std::nullopt);

  // Whether the caller runs on the one thread every delegate callback runs on.
  bool onDelegateThread() const;

  struct Shared;

 private:
  struct DelegateQueue;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<DelegateQueue> delegateQueue_;
};

}  // namespace kelto::platform
