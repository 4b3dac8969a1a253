/*
 * Simulates the platform's location service in memory: it hands out managers, keeps their settings
 * and delegates, logs the calls that change them and lets a test inject reports. The platform and
 * its managers work on one Shared state behind a single mutex, where a manager's index picks its
 * record. An injection selects the records that qualify at that moment and queues one callback for
 * each on the delegate queue, which calls the delegate with the mutex released.
 */
#include "kelto/testing/SimulatedLocationPlatform.h"

#include <charconv>
#include <functional>
#include <mutex>

#include "platform/SerialQueue.h"
#include "platform/Sync.h"

namespace kelto::platform {

namespace {
std::string decimalText(double value) {
  char buffer[64];
  // The shortest text that reads back as the same double, whatever the locale: 100.0 gives "100"
  // and 0.5 gives "0.5". No terminator is written, so result.ptr marks the end.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}
}  // namespace

struct SimulatedLocationPlatform::DelegateQueue {
  SerialQueue queue{"platform delegate"};
};

// Records are added and never erased, so an index stays valid for as long as this state lives,
// even after its manager is gone. The fields below are read and written with m held.
struct SimulatedLocationPlatform::Shared {
  // Both pointers are weak, so the simulation keeps neither a manager nor its delegate alive.
  struct Record {
    std::weak_ptr<PlatformLocationManager> manager;
    std::weak_ptr<PlatformLocationManagerDelegate> delegate;
    ManagerState state;
  };

  mutable platform::Mutex m;
  std::vector<Record> records GUARDED_BY(m);
  std::vector<LocationPlatformCall> log GUARDED_BY(m);
  AuthorizationStatus status GUARDED_BY(m) = AuthorizationStatus::AuthorizedAlways;
  bool requestAlwaysAvailable GUARDED_BY(m) = true;

  // Expects the caller to hold m already, which lets a change and its log entry appear to readers
  // as one step.
  void record(int manager, std::string name, std::string argument = {}) EXCLUSIVE_LOCKS_REQUIRED(m) {
    log.push_back(LocationPlatformCall{manager, std::move(name), std::move(argument)});
  }
  // The result points into the vector, and adding a manager may move the records, so use it only
  // while m is held. An index out of range, negative ones included, gives null.
  Record* find(int index) EXCLUSIVE_LOCKS_REQUIRED(m) {
    if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return nullptr;
    return &records[static_cast<std::size_t>(index)];
  }
};

namespace {

// Holds nothing but the shared state and its index; the getters and setters work on the record, so
// the test sees the same values through managerState.
class SimulatedManager final : public PlatformLocationManager {
 public:
  using Shared = SimulatedLocationPlatform::Shared;
  using ManagerState = SimulatedLocationPlatform::ManagerState;

  SimulatedManager(std::shared_ptr<Shared> shared, int index) : shared_(std::move(shared)), index_(index) {}

  double desiredAccuracy() const override {
    platform::MutexLock lock(&shared_->m);
    return shared_->records[slot()].state.desiredAccuracy;
  }
  void setDesiredAccuracy(double metres) override {
    change("setDesiredAccuracy", decimalText(metres), [&](ManagerState& s) { s.desiredAccuracy = metres; });
  }

  std::shared_ptr<PlatformLocationManagerDelegate> delegate() const override {
    platform::MutexLock lock(&shared_->m);
    return shared_->records[slot()].delegate.lock();
  }
  void setDelegate(std::weak_ptr<PlatformLocationManagerDelegate> delegate) override {
    platform::MutexLock lock(&shared_->m);
    auto& record = shared_->records[slot()];
    // Read before the move below empties the pointer. A pointer that is empty or whose object is
    // already gone is stored as no delegate and logged as "nil".
    const bool set = !delegate.expired();
    record.delegate = set ? std::move(delegate) : std::weak_ptr<PlatformLocationManagerDelegate>();
    record.state.hasDelegate = set;
    shared_->record(index_, "setDelegate", set ? "set" : "nil");
  }

  bool pausesLocationUpdatesAutomatically() const override {
    platform::MutexLock lock(&shared_->m);
    return shared_->records[slot()].state.pausesLocationUpdatesAutomatically;
  }
  void setPausesLocationUpdatesAutomatically(bool pauses) override {
    change("setPausesLocationUpdatesAutomatically", pauses ? "true" : "false",
           [&](ManagerState& s) { s.pausesLocationUpdatesAutomatically = pauses; });
  }

  void startUpdatingLocation() override {
    change("startUpdatingLocation", {}, [](ManagerState& s) { s.updatingLocation = true; });
  }
  void stopUpdatingLocation() override {
    change("stopUpdatingLocation", {}, [](ManagerState& s) { s.updatingLocation = false; });
  }
  void startMonitoringSignificantLocationChanges() override {
    change("startMonitoringSignificantLocationChanges", {},
           [](ManagerState& s) { s.monitoringSignificantLocationChanges = true; });
  }
  void stopMonitoringSignificantLocationChanges() override {
    change("stopMonitoringSignificantLocationChanges", {},
           [](ManagerState& s) { s.monitoringSignificantLocationChanges = false; });
  }
  void startMonitoringVisits() override {
    change("startMonitoringVisits", {}, [](ManagerState& s) { s.monitoringVisits = true; });
  }
  void stopMonitoringVisits() override {
    change("stopMonitoringVisits", {}, [](ManagerState& s) { s.monitoringVisits = false; });
  }

  bool respondsToRequestAlwaysAuthorization() const override {
    platform::MutexLock lock(&shared_->m);
    return shared_->requestAlwaysAvailable;
  }
  // The answer is the test's to give (setAuthorizationStatus), as it is the user's on a device.
  void requestAlwaysAuthorization() override {
    // Changes no state, but the log entry lets a test see that permission was asked for.
    change("requestAlwaysAuthorization", {}, [](ManagerState&) {});
  }

 private:
  // Needs no range check: makeLocationManager adds the record for this index before it hands the
  // manager out.
  std::size_t slot() const { return static_cast<std::size_t>(index_); }

  // Applies one change and logs it under a single lock, so a reader never finds the state changed
  // without its log entry. The function passed in runs with m held and should touch only the state
  // it is given.
  template <class F>
  void change(const char* name, std::string argument, F&& apply) {
    platform::MutexLock lock(&shared_->m);
    apply(shared_->records[slot()].state);
    shared_->record(index_, name, std::move(argument));
  }

  std::shared_ptr<Shared> shared_;
  int index_;
};

using Callback = std::function<void(PlatformLocationManagerDelegate&, PlatformLocationManager&)>;
using Qualifies = std::function<bool(const SimulatedLocationPlatform::ManagerState&, AuthorizationStatus)>;

// Queues one callback for every manager that qualifies now; the delegate is looked up when the
// callback runs.
int deliver(const std::shared_ptr<SimulatedLocationPlatform::Shared>& shared, SerialQueue& queue,
            std::optional<int> only, const Qualifies& qualifies, const Callback& callback) {
  // Indices are collected rather than pointers, because the records may move before the callbacks
  // run. Queueing happens after the lock is released.
  std::vector<std::size_t> targets;
  {
    platform::MutexLock lock(&shared->m);
    for (std::size_t i = 0; i < shared->records.size(); ++i) {
      // An index that belongs to no record, such as -1, matches nothing, and deliver then returns
      // 0.
      if (only && static_cast<std::size_t>(*only) != i) continue;
      const auto& record = shared->records[i];
      if (record.delegate.expired() || record.manager.expired()) continue;
      if (qualifies(record.state, shared->status)) targets.push_back(i);
    }
  }
  for (std::size_t i : targets) {
    // The task holds the state weakly and does nothing if it is gone; once locked, s keeps it
    // alive for the whole callback.
    std::weak_ptr<SimulatedLocationPlatform::Shared> weakShared = shared;
    queue.async([weakShared, i, callback] {
      auto s = weakShared.lock();
      if (!s) return;
      std::shared_ptr<PlatformLocationManager> manager;
      std::shared_ptr<PlatformLocationManagerDelegate> delegate;
      {
        platform::MutexLock lock(&s->m);
        // Strong pointers taken here keep both objects alive during the call. The lock ends before
        // the callback, because a delegate may call the manager's own methods, which take the same
        // mutex.
        manager = s->records[i].manager.lock();
        delegate = s->records[i].delegate.lock();
      }
      if (manager && delegate) callback(*delegate, *manager);
    });
  }
  // Counts the callbacks queued, not those that reached a delegate: one whose delegate is cleared
  // before its turn is still counted.
  return static_cast<int>(targets.size());
}

// For reports that depend on neither monitoring nor permission; deliver still skips records whose
// manager or delegate is gone.
bool anyDelegate(const SimulatedLocationPlatform::ManagerState&, AuthorizationStatus) { return true; }
}  // namespace

// Manager 0 after setDesiredAccuracy(100) reads "0 setDesiredAccuracy 100". A call without an
// argument ends at its name, as in "0 startMonitoringVisits".
std::string LocationPlatformCall::text() const {
  std::string out = manager == kPlatform ? std::string("platform") : std::to_string(manager);
  out += ' ';
  out += name;
  if (!argument.empty()) {
    out += ' ';
    out += argument;
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const LocationPlatformCall& call) { return os << call.text(); }

SimulatedLocationPlatform::SimulatedLocationPlatform()
    : shared_(std::make_shared<Shared>()), delegateQueue_(std::make_unique<DelegateQueue>()) {}

// The queue goes first: it runs what it still holds and joins while the shared state lives.
// Managers the library still holds keep the state, never the queue.
SimulatedLocationPlatform::~SimulatedLocationPlatform() { delegateQueue_.reset(); }

std::shared_ptr<PlatformLocationManager> SimulatedLocationPlatform::makeLocationManager() {
  platform::MutexLock lock(&shared_->m);
  // The index is the number of records so far, so the first manager gets 0. The lock covers both
  // the count and the push_back; otherwise two threads could take the same index.
  const int index = static_cast<int>(shared_->records.size());
  auto manager = std::make_shared<SimulatedManager>(shared_, index);
  shared_->records.push_back(Shared::Record{manager, {}, {}});
  return manager;
}

AuthorizationStatus SimulatedLocationPlatform::authorizationStatus() const {
  platform::MutexLock lock(&shared_->m);
  // Reading the status is logged too, so a test can check when the library asked for it.
  shared_->record(LocationPlatformCall::kPlatform, "authorizationStatus", std::to_string(rawValue(shared_->status)));
  return shared_->status;
}

void SimulatedLocationPlatform::setAuthorizationStatus(AuthorizationStatus status) {
  {
    platform::MutexLock lock(&shared_->m);
    // Setting the status it already has queues no callback.
    if (shared_->status == status) return;
    shared_->status = status;
  }
  // Runs outside the block above because deliver takes the same mutex. Each callback carries its
  // own copy of the status, so two quick changes arrive as two reports with their own values.
  deliver(shared_, delegateQueue_->queue, std::nullopt, anyDelegate,
          [status](PlatformLocationManagerDelegate& d, PlatformLocationManager& m) {
            d.didChangeAuthorizationStatus(m, status);
          });
}

void SimulatedLocationPlatform::setRequestAlwaysAuthorizationAvailable(bool available) {
  platform::MutexLock lock(&shared_->m);
  shared_->requestAlwaysAvailable = available;
}

std::size_t SimulatedLocationPlatform::managerCount() const {
  platform::MutexLock lock(&shared_->m);
  // Counts the managers ever made, released ones included.
  return shared_->records.size();
}

std::shared_ptr<PlatformLocationManager> SimulatedLocationPlatform::manager(int index) const {
  platform::MutexLock lock(&shared_->m);
  auto* record = shared_->find(index);
  // Null means either an unknown index or a manager that nobody holds any more.
  return record ? record->manager.lock() : nullptr;
}

SimulatedLocationPlatform::ManagerState SimulatedLocationPlatform::managerState(int index) const {
  platform::MutexLock lock(&shared_->m);
  auto* record = shared_->find(index);
  // An unknown index reads as a default ManagerState, not as an error.
  if (!record) return {};
  ManagerState state = record->state;
  // A delegate that has gone away is no delegate, whatever the last call set.
  state.hasDelegate = !record->delegate.expired();
  return state;
}

std::vector<LocationPlatformCall> SimulatedLocationPlatform::calls() const {
  platform::MutexLock lock(&shared_->m);
  return shared_->log;
}

std::vector<std::string> SimulatedLocationPlatform::callTexts() const {
  platform::MutexLock lock(&shared_->m);
  std::vector<std::string> out;
  for (const auto& call : shared_->log) out.push_back(call.text());
  return out;
}

std::vector<std::string> SimulatedLocationPlatform::callTexts(int manager) const {
  platform::MutexLock lock(&shared_->m);
  std::vector<std::string> out;
  for (const auto& call : shared_->log) {
    // Passing kPlatform picks the platform's own entries.
    if (call.manager == manager) out.push_back(call.text());
  }
  return out;
}

void SimulatedLocationPlatform::clearCalls() {
  platform::MutexLock lock(&shared_->m);
  // Empties only the log; the records and their states stay, so the managers' indices remain
  // valid.
  shared_->log.clear();
}

// Reaches managers that have started updates while the status is authorized. Both are checked at
// injection: a manager that stops before its callback runs still gets the batch if its delegate
// remains set.
int SimulatedLocationPlatform::injectLocations(std::vector<PlatformPosition> batch, std::optional<int> only) {
  return deliver(
      shared_, delegateQueue_->queue, only,
      [](const ManagerState& s, AuthorizationStatus a) { return s.updatingLocation && isAuthorized(a); },
      [batch = std::move(batch)](PlatformLocationManagerDelegate& d, PlatformLocationManager& m) {
        d.didUpdateLocations(m, batch);
      });
}

// Arrives through the same didUpdateLocations as ordinary updates, but depends on a different
// flag: a manager that monitors only significant changes gets nothing from injectLocations.
int SimulatedLocationPlatform::injectSignificantChanges(std::vector<PlatformPosition> batch, std::optional<int> only) {
  return deliver(
      shared_, delegateQueue_->queue, only,
      [](const ManagerState& s, AuthorizationStatus a) {
        return s.monitoringSignificantLocationChanges && isAuthorized(a);
      },
      [batch = std::move(batch)](PlatformLocationManagerDelegate& d, PlatformLocationManager& m) {
        d.didUpdateLocations(m, batch);
      });
}

int SimulatedLocationPlatform::injectVisit(PlatformCoordinate coordinate, double horizontalAccuracy, Date arrivalDate,
                                           std::optional<Date> departureDate, std::optional<int> only) {
  // Without a departure date the visit carries kDistantFuture, the platform's way of marking a
  // visit that has not ended.
  PlatformVisit visit{coordinate, horizontalAccuracy, arrivalDate, departureDate.value_or(kDistantFuture)};
  return deliver(
      shared_, delegateQueue_->queue, only,
      [](const ManagerState& s, AuthorizationStatus a) { return s.monitoringVisits && isAuthorized(a); },
      [visit](PlatformLocationManagerDelegate& d, PlatformLocationManager& m) { d.didVisit(m, visit); });
}

int SimulatedLocationPlatform::injectFailure(SensorError error, std::optional<int> only) {
  return deliver(shared_, delegateQueue_->queue, only, anyDelegate,
                 [error = std::move(error)](PlatformLocationManagerDelegate& d, PlatformLocationManager& m) {
                   d.didFailWithError(m, error);
                 });
}

// An empty error is passed on as it is and reports a deferral that finished normally.
int SimulatedLocationPlatform::injectDeferredUpdatesFinished(std::optional<SensorError> error,
                                                             std::optional<int> only) {
  return deliver(shared_, delegateQueue_->queue, only, anyDelegate,
                 [error = std::move(error)](PlatformLocationManagerDelegate& d, PlatformLocationManager& m) {
                   d.didFinishDeferredUpdatesWithError(m, error);
                 });
}

// Only the report is simulated: updatingLocation keeps its value, so injectLocations still reaches
// the manager after a pause.
int SimulatedLocationPlatform::injectPause(std::optional<int> only) {
  return deliver(shared_, delegateQueue_->queue, only, anyDelegate,
                 [](PlatformLocationManagerDelegate& d, PlatformLocationManager& m) { d.didPauseLocationUpdates(m); });
}

int SimulatedLocationPlatform::injectResume(std::optional<int> only) {
  return deliver(shared_, delegateQueue_->queue, only, anyDelegate,
                 [](PlatformLocationManagerDelegate& d, PlatformLocationManager& m) { d.didResumeLocationUpdates(m); });
}

bool SimulatedLocationPlatform::onDelegateThread() const { return delegateQueue_->queue.isCurrent(); }

}  // namespace kelto::platform
