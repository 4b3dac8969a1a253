#include "kelto/FixStreamLocationPlatform.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ErrorReporting.h"
#include "platform/FixDerivation.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/SerialQueue.h"
#include "platform/Sync.h"

namespace kelto {

using platform::DwellVisitDetector;
using platform::FixProblem;

// The detector and the delegates run on this one queue, so they meet fixes and status changes one
// at a time.
struct FixStreamLocationPlatform::DelegateQueue {
  platform::SerialQueue queue{"platform delegate"};
};

struct FixStreamLocationPlatform::State {
  // One per manager made. Both pointers are weak: a record keeps neither the manager nor its
  // delegate alive, and an expired one is passed over on delivery.
  struct Record {
    std::weak_ptr<PlatformLocationManager> manager;
    std::weak_ptr<PlatformLocationManagerDelegate> delegate;
    double desiredAccuracy = 0.0;
    bool pauses = true;
    bool updating = false;
    bool significant = false;
    bool visits = false;
    // Moves on at each start of significant-change monitoring, so a delivery decided before a
    // restart never sets the reference of the new monitoring.
    std::uint64_t significantEpoch = 0;
    // The place the next fix is compared with; while it is empty, the next fix counts as
    // significant wherever it lies.
    std::optional<PlatformCoordinate> lastSignificant;
  };

  explicit State(FixStreamSettings s) : settings(s), detector(s) {}

  const FixStreamSettings settings;
  mutable platform::Mutex m;
  // Each shared with its manager; forgotten once the manager is gone.
  std::vector<std::shared_ptr<Record>> records GUARDED_BY(m);
  // Making a manager forgets the records of those gone once there are this many, so a host that
  // makes and drops managers keeps few however many it made, at a cost spread over the makes.
  std::size_t pruneAt GUARDED_BY(m) = kFewRecords;
  bool canRun GUARDED_BY(m) = true;
  std::optional<Date> lastAccepted GUARDED_BY(m);
  std::uint64_t accepted GUARDED_BY(m) = 0;
  std::uint64_t refused GUARDED_BY(m) = 0;
  // Accepted fixes whose delivery has not begun.
  std::uint64_t queued GUARDED_BY(m) = 0;

  // Only ever touched on the delegate queue.
  DwellVisitDetector detector;

  AuthorizationStatus statusLocked() const EXCLUSIVE_LOCKS_REQUIRED(m) {
    return canRun ? AuthorizationStatus::AuthorizedAlways : AuthorizationStatus::Restricted;
  }

  void forgetGoneManagersLocked() EXCLUSIVE_LOCKS_REQUIRED(m) {
    std::erase_if(records, [](const std::shared_ptr<Record>& r) { return r->manager.expired(); });
    pruneAt = std::max(kFewRecords, 2 * records.size());
  }

  static constexpr std::size_t kFewRecords = 64;
};

namespace {

using State = FixStreamLocationPlatform::State;

class FixStreamManager final : public PlatformLocationManager {
 public:
  FixStreamManager(std::shared_ptr<State> state, std::shared_ptr<State::Record> record)
      : state_(std::move(state)), record_(std::move(record)) {}

  double desiredAccuracy() const override {
    platform::MutexLock lock(&state_->m);
    return record().desiredAccuracy;
  }
  void setDesiredAccuracy(double metres) override {
    platform::MutexLock lock(&state_->m);
    record().desiredAccuracy = metres;
  }
  std::shared_ptr<PlatformLocationManagerDelegate> delegate() const override {
    platform::MutexLock lock(&state_->m);
    return record().delegate.lock();
  }
  void setDelegate(std::weak_ptr<PlatformLocationManagerDelegate> delegate) override {
    platform::MutexLock lock(&state_->m);
    record().delegate = std::move(delegate);
  }
  // Nothing pauses the stream: the flag is kept, as the clients read it back.
  bool pausesLocationUpdatesAutomatically() const override {
    platform::MutexLock lock(&state_->m);
    return record().pauses;
  }
  void setPausesLocationUpdatesAutomatically(bool pauses) override {
    platform::MutexLock lock(&state_->m);
    record().pauses = pauses;
  }
  void startUpdatingLocation() override { set(&State::Record::updating, true); }
  void stopUpdatingLocation() override { set(&State::Record::updating, false); }
  void startMonitoringSignificantLocationChanges() override {
    platform::MutexLock lock(&state_->m);
    auto& r = record();
    // A second start while monitoring runs changes nothing: the reference survives, and the next
    // fix is not reported as if it were the first.
    if (r.significant) return;
    r.significant = true;
    ++r.significantEpoch;
    r.lastSignificant.reset();
  }
  void stopMonitoringSignificantLocationChanges() override { set(&State::Record::significant, false); }
  void startMonitoringVisits() override { set(&State::Record::visits, true); }
  void stopMonitoringVisits() override { set(&State::Record::visits, false); }
  // Permission follows the source; there is nobody to ask.
  bool respondsToRequestAlwaysAuthorization() const override { return false; }
  void requestAlwaysAuthorization() override {}

 private:
  State::Record& record() const EXCLUSIVE_LOCKS_REQUIRED(state_->m) { return *record_; }
  void set(bool State::Record::*flag, bool value) {
    platform::MutexLock lock(&state_->m);
    record().*flag = value;
  }

  std::shared_ptr<State> state_;
  // Guarded by state_->m.
  std::shared_ptr<State::Record> record_;
};

bool positiveFinite(double value) { return std::isfinite(value) && value > 0.0; }

// The platform's clock once the library runs (virtual under the simulation harness); before that,
// asking it would fix the platform, so the system clock stands in.
Date clockNow() {
  if (platform::Platform::isFixed()) return platform::now();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Target {
  std::shared_ptr<State::Record> record;
  std::shared_ptr<PlatformLocationManager> manager;
  std::shared_ptr<PlatformLocationManagerDelegate> delegate;
  bool updating, significant, visits;
  std::uint64_t epoch;
  std::optional<PlatformCoordinate> lastSignificant;
};

// The managers with a delegate, as they are now; the records of managers gone are forgotten on
// the way, so each fix costs what the managers still held cost.
std::vector<Target> targets(State& state, bool& authorised) {
  std::vector<Target> out;
  platform::MutexLock lock(&state.m);
  authorised = state.canRun;
  std::erase_if(state.records, [&](const std::shared_ptr<State::Record>& r) {
    auto manager = r->manager.lock();
    if (!manager) return true;
    if (auto delegate = r->delegate.lock()) {
      out.push_back(Target{r, std::move(manager), std::move(delegate), r->updating, r->significant, r->visits,
                           r->significantEpoch, r->lastSignificant});
    }
    return false;
  });
  return out;
}

// Runs on the delegate queue, one fix at a time in push order.
void deliver(State& state, const PlatformPosition& fix) {
  const std::optional<PlatformVisit> visit = state.detector.add(fix);
  bool authorised = false;
  std::vector<Target> list = targets(state, authorised);
  if (!authorised) return;
  const std::vector<PlatformPosition> batch{fix};
  for (auto& t : list) {
    const bool significant = t.significant && platform::isSignificantChange(t.lastSignificant, fix, state.settings);
    if (significant) {
      platform::MutexLock lock(&state.m);
      if (t.record->significantEpoch == t.epoch) t.record->lastSignificant = fix.coordinate;
    }
    if (t.updating || significant) t.delegate->didUpdateLocations(*t.manager, batch);
    if (t.visits && visit) t.delegate->didVisit(*t.manager, *visit);
  }
}

}  // namespace

std::shared_ptr<FixStreamLocationPlatform> FixStreamLocationPlatform::create(FixStreamSettings settings,
                                                                             KeltoSdkErrorPointer* errorPtr) {
  const bool valid = positiveFinite(settings.visitRadius) && positiveFinite(settings.dwellTime) &&
                     std::isfinite(settings.departureMargin) && settings.departureMargin >= 0.0 &&
                     positiveFinite(settings.departureConfirmation) &&
                     positiveFinite(settings.significantChangeDistance) && std::isfinite(settings.maxSecondsAhead) &&
                     settings.maxSecondsAhead >= 0.0 && std::isfinite(settings.maxSecondsBehind) &&
                     settings.maxSecondsBehind >= 0.0;
  if (!valid) {
    reportError(errorPtr, "Fix stream settings must be finite and positive");
    return nullptr;
  }
  return std::make_shared<FixStreamLocationPlatform>(Tag{}, settings);
}

FixStreamLocationPlatform::FixStreamLocationPlatform(Tag, FixStreamSettings settings)
    : state_(std::make_shared<State>(settings)), delegateQueue_(std::make_unique<DelegateQueue>()) {}

// The queue goes first: it runs what it still holds and joins while the state lives.
FixStreamLocationPlatform::~FixStreamLocationPlatform() { delegateQueue_.reset(); }

std::shared_ptr<PlatformLocationManager> FixStreamLocationPlatform::makeLocationManager() {
  platform::MutexLock lock(&state_->m);
  if (state_->records.size() >= state_->pruneAt) state_->forgetGoneManagersLocked();
  auto record = std::make_shared<State::Record>();
  auto manager = std::make_shared<FixStreamManager>(state_, record);
  record->manager = manager;
  state_->records.push_back(std::move(record));
  return manager;
}

AuthorizationStatus FixStreamLocationPlatform::authorizationStatus() const {
  platform::MutexLock lock(&state_->m);
  return state_->statusLocked();
}

bool FixStreamLocationPlatform::pushFix(const PlatformPosition& fix) {
  const Date now = clockNow();
  std::uint64_t refused = 0;
  FixProblem problem = FixProblem::None;
  {
    platform::MutexLock lock(&state_->m);
    problem = platform::checkFix(fix, state_->lastAccepted, now, state_->settings);
    if (problem == FixProblem::None && state_->queued >= platform::kMaxQueuedFixes) problem = FixProblem::Backlog;
    if (problem == FixProblem::None) {
      state_->lastAccepted = fix.timestamp;
      ++state_->accepted;
      ++state_->queued;
      // Posted under the lock, so fixes pushed from several threads are derived in the order
      // they were judged in.
      std::weak_ptr<State> weak = state_;
      delegateQueue_->queue.async([weak, fix = platform::sanitisedFix(fix)] {
        auto state = weak.lock();
        if (!state) return;
        {
          platform::MutexLock lock(&state->m);
          --state->queued;
        }
        deliver(*state, fix);
      });
      return true;
    }
    refused = ++state_->refused;
  }
  // A flood of bad fixes must not flood the log: the 1st, 2nd, 4th, 8th... refusal is written.
  if (std::has_single_bit(refused)) {
    platform::logLine(platform::LogLevel::Warning,
                      "FixStream : refused a fix: " + std::string(platform::description(problem)) + " (" +
                          std::to_string(refused) + " refused so far)");
  }
  return false;
}

void FixStreamLocationPlatform::setSourceCanRun(bool canRun, std::string_view reason) {
  {
    platform::MutexLock lock(&state_->m);
    if (state_->canRun == canRun) return;
    state_->canRun = canRun;
    // Posted under the lock, as the fixes are, so the managers are told the changes in the order
    // they were made and the last one they are told is the platform's state.
    std::weak_ptr<State> weak = state_;
    delegateQueue_->queue.async([weak, status = state_->statusLocked()] {
      auto state = weak.lock();
      if (!state) return;
      bool authorised = false;
      for (auto& t : targets(*state, authorised)) t.delegate->didChangeAuthorizationStatus(*t.manager, status);
    });
  }
  if (!canRun) {
    platform::logLine(platform::LogLevel::Error, "FixStream : the position source cannot run" +
                                                     (reason.empty() ? std::string() : ": " + std::string(reason)));
  }
}

std::uint64_t FixStreamLocationPlatform::acceptedFixCount() const {
  platform::MutexLock lock(&state_->m);
  return state_->accepted;
}

std::uint64_t FixStreamLocationPlatform::refusedFixCount() const {
  platform::MutexLock lock(&state_->m);
  return state_->refused;
}

const FixStreamSettings& FixStreamLocationPlatform::settings() const { return state_->settings; }

bool FixStreamLocationPlatform::onDelegateThread() const { return delegateQueue_->queue.isCurrent(); }

}  // namespace kelto
