/*
 * Exercises a simulated location platform from both sides: the calls that managers make are
 * logged, and injected events come back to their delegates. Managers are numbered from 0 in the
 * order they are made, and an injection returns how many of them it reached. Callbacks run later
 * on the platform's delegate queue, so a test drains the world with runUntilIdle before it
 * compares what a recording delegate heard. The last test configures no sensor backends at all and
 * checks the fallback's answers and log lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/Sensors.h"
#include "platform/SerialQueue.h"
#include "platform/WorkTracker.h"
#include "kelto/testing/SimWorld.h"

using namespace kelto;
using namespace kelto::platform;

namespace {

// Writes down every callback it hears, with whether it ran on the platform's delegate queue.
class RecordingDelegate : public PlatformLocationManagerDelegate {
 public:
  explicit RecordingDelegate(const SimulatedLocationPlatform* platform) : platform_(platform) {}

  void didUpdateLocations(PlatformLocationManager& m, const std::vector<PlatformPosition>& locations) override {
    std::string text = "locations";
    // The cast drops the fraction, so positions made by at(1) and at(2) are written as "locations
    // 1 2".
    for (const auto& p : locations) text += " " + std::to_string(static_cast<int>(p.coordinate.latitude));
    note(m, text);
  }
  void didVisit(PlatformLocationManager& m, const PlatformVisit& visit) override {
    // A visit that has not ended yet carries kDistantFuture as its departure date, which is the
    // only thing that tells an arrival from a departure here.
    note(m, visit.departureDate == kDistantFuture ? "arrival" : "departure");
  }
  void didChangeAuthorizationStatus(PlatformLocationManager& m, AuthorizationStatus s) override {
    note(m, "authorization " + std::to_string(rawValue(s)));
  }
  void didFailWithError(PlatformLocationManager& m, const SensorError& e) override {
    note(m, "failure " + e.description);
  }
  void didFinishDeferredUpdatesWithError(PlatformLocationManager& m, const std::optional<SensorError>& e) override {
    note(m, e ? "deferred " + e->description : "deferred none");
  }
  void didPauseLocationUpdates(PlatformLocationManager& m) override { note(m, "pause"); }
  void didResumeLocationUpdates(PlatformLocationManager& m) override { note(m, "resume"); }

  // Returns a copy taken under the lock, because note may be appending on the delegate queue while
  // the test thread reads.
  std::vector<std::string> heard() const {
    std::lock_guard<std::mutex> lock(m_);
    return heard_;
  }
  bool allOnDelegateQueue() const { return allOnQueue_; }
  PlatformLocationManager* lastManager() const { return lastManager_; }

 private:
  // Every callback funnels through here while it is still running, which is what makes the thread
  // check meaningful. The flag only goes from true to false, so one callback on a wrong thread is
  // remembered to the end of the test.
  void note(PlatformLocationManager& m, std::string text) {
    std::lock_guard<std::mutex> lock(m_);
    if (!platform_->onDelegateThread()) allOnQueue_ = false;
    lastManager_ = &m;
    heard_.push_back(std::move(text));
  }

  // Not owned, so the platform must outlive the delegate. In the fixture, world is declared before
  // the delegates and is therefore destroyed after them.
  const SimulatedLocationPlatform* platform_;
  mutable std::mutex m_;
  std::vector<std::string> heard_;
  // These two are atomic because their getters read them without taking m_.
  std::atomic<bool> allOnQueue_{true};
  std::atomic<PlatformLocationManager*> lastManager_{nullptr};
};

// Only the latitude varies, so it doubles as the label by which a test recognises the position in
// the recorded text.
PlatformPosition at(double latitude) { return PlatformPosition{{latitude, 8.5}, 1772438400.0}; }

class SimulatedLocationPlatformTest : public ::testing::Test {
 protected:
  // Must stay the first member: sim refers into it, and the managers and delegates declared below
  // have to be destroyed before it.
  SimWorld world;
  SimulatedLocationPlatform& sim = world.location();

  // Three managers, as the component graph makes them, each with its own recording delegate.
  std::vector<std::shared_ptr<PlatformLocationManager>> managers;
  // Managers hold their delegates weakly, so these entries are what keeps the delegates alive.
  // Resetting one makes its manager behave as if it had no delegate.
  std::vector<std::shared_ptr<RecordingDelegate>> delegates;

  void makeThree() {
    for (int i = 0; i < 3; ++i) {
      managers.push_back(locationPlatform().makeLocationManager());
      delegates.push_back(std::make_shared<RecordingDelegate>(&sim));
      managers.back()->setDelegate(delegates.back());
    }
    // Setting the three delegates is logged as well, so the log is emptied to leave a test with
    // its own calls only. The managers and their delegates stay in place.
    sim.clearCalls();
  }
};

TEST_F(SimulatedLocationPlatformTest, LogsEveryCallInOrderAcrossManagers) {
  auto a = locationPlatform().makeLocationManager();
  auto b = locationPlatform().makeLocationManager();
  auto delegate = std::make_shared<RecordingDelegate>(&sim);
  EXPECT_EQ(sim.managerCount(), 2u);
  EXPECT_TRUE(sim.callTexts().empty()) << "making a manager starts nothing";

  // Accuracies are logged as plain numbers: threeKilometers appears as 3000, best as -1 and a
  // custom value as itself, 12.5.
  a->setDesiredAccuracy(LocationAccuracy::threeKilometers);
  a->setDelegate(delegate);
  a->setPausesLocationUpdatesAutomatically(false);
  // The status is asked of the platform and not of a manager, so its entry starts with "platform"
  // and is absent from callTexts(0) below.
  EXPECT_EQ(locationPlatform().authorizationStatus(), AuthorizationStatus::AuthorizedAlways);
  a->startUpdatingLocation();
  b->setDelegate(delegate);
  b->startMonitoringVisits();
  b->startMonitoringSignificantLocationChanges();
  a->setDesiredAccuracy(LocationAccuracy::best);
  a->setDesiredAccuracy(12.5);
  // Asking whether the request is supported leaves no entry in the expected log; making the
  // request does.
  ASSERT_TRUE(b->respondsToRequestAlwaysAuthorization());
  b->requestAlwaysAuthorization();
  b->stopMonitoringVisits();
  b->stopMonitoringSignificantLocationChanges();
  b->setDelegate({});
  a->stopUpdatingLocation();

  EXPECT_EQ(sim.callTexts(), (std::vector<std::string>{
                                 "0 setDesiredAccuracy 3000",
                                 "0 setDelegate set",
                                 "0 setPausesLocationUpdatesAutomatically false",
                                 "platform authorizationStatus 3",
                                 "0 startUpdatingLocation",
                                 "1 setDelegate set",
                                 "1 startMonitoringVisits",
                                 "1 startMonitoringSignificantLocationChanges",
                                 "0 setDesiredAccuracy -1",
                                 "0 setDesiredAccuracy 12.5",
                                 "1 requestAlwaysAuthorization",
                                 "1 stopMonitoringVisits",
                                 "1 stopMonitoringSignificantLocationChanges",
                                 "1 setDelegate nil",
                                 "0 stopUpdatingLocation",
                             }));
  EXPECT_EQ(sim.callTexts(0), (std::vector<std::string>{
                                  "0 setDesiredAccuracy 3000",
                                  "0 setDelegate set",
                                  "0 setPausesLocationUpdatesAutomatically false",
                                  "0 startUpdatingLocation",
                                  "0 setDesiredAccuracy -1",
                                  "0 setDesiredAccuracy 12.5",
                                  "0 stopUpdatingLocation",
                              }));
  EXPECT_EQ(sim.calls()[0], (LocationPlatformCall{0, "setDesiredAccuracy", "3000"}));

  // The state keeps the latest value of each setting, whereas the log keeps them all: accuracy
  // went 3000, -1, 12.5, so 12.5 remains, and the stop has undone the start.
  const auto s0 = sim.managerState(0);
  EXPECT_EQ(s0.desiredAccuracy, 12.5);
  EXPECT_TRUE(s0.hasDelegate);
  EXPECT_FALSE(s0.pausesLocationUpdatesAutomatically);
  EXPECT_FALSE(s0.updatingLocation);
  EXPECT_EQ(a->desiredAccuracy(), 12.5);
  EXPECT_FALSE(sim.managerState(1).hasDelegate);
  EXPECT_EQ(b->delegate(), nullptr);
  EXPECT_EQ(sim.manager(1), b);
}

TEST_F(SimulatedLocationPlatformTest, DeliversEverythingOnTheDelegateQueueInInjectionOrder) {
  makeThree();
  managers[0]->startUpdatingLocation();
  managers[1]->startMonitoringVisits();
  managers[1]->startMonitoringSignificantLocationChanges();
  managers[2]->startMonitoringSignificantLocationChanges();

  // The expected counts follow from what was started above: only manager 0 updates locations, only
  // manager 1 monitors visits, and managers 1 and 2 both monitor significant changes.
  EXPECT_EQ(sim.injectLocations({at(1), at(2), at(3)}), 1);
  EXPECT_EQ(sim.injectVisit({47.0, 8.0}, 30.0, world.now()), 1);
  // Significant changes arrive through the same callback as ordinary updates, so delegates 1 and 2
  // both record "locations 4".
  EXPECT_EQ(sim.injectSignificantChanges({at(4)}), 2);
  EXPECT_EQ(sim.injectVisit({47.0, 8.0}, 30.0, world.now() - 600, world.now()), 1);
  EXPECT_EQ(sim.injectLocations({at(5)}), 1);
  // The last argument limits the injection to the manager with that index.
  EXPECT_EQ(sim.injectFailure({"test", 7, "boom"}, 2), 1);
  EXPECT_EQ(sim.injectDeferredUpdatesFinished(std::nullopt, 0), 1);
  EXPECT_EQ(sim.injectPause(0), 1);
  EXPECT_EQ(sim.injectResume(0), 1);
  // Comes after the other injections because under Denied no locations, changes or visits would be
  // delivered. The status differs from the initial AuthorizedAlways, so all three delegates are
  // told.
  sim.setAuthorizationStatus(AuthorizationStatus::Denied);
  ASSERT_TRUE(world.runUntilIdle());

  EXPECT_EQ(delegates[0]->heard(), (std::vector<std::string>{"locations 1 2 3", "locations 5", "deferred none", "pause",
                                                             "resume", "authorization 2"}));
  EXPECT_EQ(delegates[1]->heard(),
            (std::vector<std::string>{"arrival", "locations 4", "departure", "authorization 2"}));
  EXPECT_EQ(delegates[2]->heard(), (std::vector<std::string>{"locations 4", "failure boom", "authorization 2"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(delegates[i]->allOnDelegateQueue()) << "delegate " << i;
    EXPECT_EQ(delegates[i]->lastManager(), managers[i].get()) << "each callback names its own manager";
  }
}

// Each injection reaches only the managers that would hear it on a device.
TEST_F(SimulatedLocationPlatformTest, InjectionsReachOnlyQualifyingManagers) {
  // The flags describe how one manager is set up, and the integers are the counts its injections
  // must return. Each count is 0 or 1 because a single manager is targeted.
  struct Case {
    const char* name;
    AuthorizationStatus status;
    bool updating, significant, visits, delegate;
    int locations, changes, visitsHeard, failures;
  };
  // Locations, changes and visits need a started service, a delegate and either authorized status.
  // A failure needs only the delegate, so it still gets through with nothing started or with
  // access denied.
  const Case cases[] = {
      {"nothing started", AuthorizationStatus::AuthorizedAlways, false, false, false, true, 0, 0, 0, 1},
      {"all started", AuthorizationStatus::AuthorizedAlways, true, true, true, true, 1, 1, 1, 1},
      {"when in use counts", AuthorizationStatus::AuthorizedWhenInUse, true, true, true, true, 1, 1, 1, 1},
      {"denied", AuthorizationStatus::Denied, true, true, true, true, 0, 0, 0, 1},
      {"not determined", AuthorizationStatus::NotDetermined, true, true, true, true, 0, 0, 0, 1},
      {"restricted", AuthorizationStatus::Restricted, true, true, true, true, 0, 0, 0, 1},
      {"no delegate", AuthorizationStatus::AuthorizedAlways, true, true, true, false, 0, 0, 0, 0},
  };
  auto delegate = std::make_shared<RecordingDelegate>(&sim);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = locationPlatform().makeLocationManager();
    // Managers from earlier cases still count, so the newest one has the last index. Passing it to
    // each injection keeps the older managers out of the result.
    const int index = static_cast<int>(sim.managerCount()) - 1;
    // Set before the delegate is attached, so the change of status is not sent to the manager
    // under test.
    sim.setAuthorizationStatus(c.status);
    if (c.delegate) m->setDelegate(delegate);
    if (c.updating) m->startUpdatingLocation();
    if (c.significant) m->startMonitoringSignificantLocationChanges();
    if (c.visits) m->startMonitoringVisits();
    EXPECT_EQ(sim.injectLocations({at(1)}, index), c.locations);
    EXPECT_EQ(sim.injectSignificantChanges({at(1)}, index), c.changes);
    EXPECT_EQ(sim.injectVisit({1, 1}, 10, world.now(), std::nullopt, index), c.visitsHeard);
    EXPECT_EQ(sim.injectFailure({"d", 1, "x"}, index), c.failures);
    // Detached so that the next case's status change does not reach this manager. Only the
    // returned counts are checked, so it does not matter what the delegate records.
    m->setDelegate({});
    ASSERT_TRUE(world.runUntilIdle());
  }
}

TEST_F(SimulatedLocationPlatformTest, AuthorizationChangesGoToManagersWithADelegateOnlyWhenTheStatusChanges) {
  makeThree();
  // The delegate object stays alive in the vector, so its silence below comes from being detached
  // and not from having expired.
  managers[1]->setDelegate({});
  sim.setAuthorizationStatus(AuthorizationStatus::AuthorizedAlways);  // unchanged: nobody is told
  sim.setAuthorizationStatus(AuthorizationStatus::NotDetermined);
  ASSERT_TRUE(world.runUntilIdle());
  EXPECT_EQ(delegates[0]->heard(), std::vector<std::string>{"authorization 0"});
  EXPECT_TRUE(delegates[1]->heard().empty());
  EXPECT_EQ(delegates[2]->heard(), std::vector<std::string>{"authorization 0"});
  EXPECT_EQ(sim.authorizationStatus(), AuthorizationStatus::NotDetermined);

  // The switch takes effect on managers that already exist, in both directions.
  sim.setRequestAlwaysAuthorizationAvailable(false);
  EXPECT_FALSE(managers[0]->respondsToRequestAlwaysAuthorization());
  sim.setRequestAlwaysAuthorizationAvailable(true);
  EXPECT_TRUE(managers[0]->respondsToRequestAlwaysAuthorization());
}

TEST_F(SimulatedLocationPlatformTest, RunUntilIdleWaitsForACallbackStillRunning) {
  makeThree();
  managers[0]->startUpdatingLocation();
  std::promise<void> release;
  // Shared because the callback waits on it 20 times. Once the promise is set, every later wait
  // returns at once.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> heard{0};
  struct Blocking : PlatformLocationManagerDelegate {
    std::shared_future<void> gate;
    std::atomic<int>* heard;
    void didUpdateLocations(PlatformLocationManager&, const std::vector<PlatformPosition>&) override {
      gate.wait();
      ++*heard;
    }
  };
  auto blocking = std::make_shared<Blocking>();
  blocking->gate = released;
  blocking->heard = &heard;
  // Replaces the recording delegate of manager 0. The local pointer has to live until the queue is
  // drained, since the manager does not keep the delegate alive.
  managers[0]->setDelegate(blocking);

  for (int i = 0; i < 20; ++i) sim.injectLocations({at(i)});
  // No callback can finish while the gate is closed, so the count is above zero however the
  // threads are scheduled.
  EXPECT_GT(WorkTracker::pending(), 0) << "queued callbacks count as work";
  // Has to come before runUntilIdle, which would otherwise be waiting for a callback that is
  // itself waiting for the gate.
  release.set_value();
  ASSERT_TRUE(world.runUntilIdle());
  EXPECT_EQ(heard, 20);
  EXPECT_EQ(WorkTracker::pending(), 0);
}

TEST_F(SimulatedLocationPlatformTest, HoldsTheDelegateWeakly) {
  auto m = locationPlatform().makeLocationManager();
  m->startUpdatingLocation();
  auto delegate = std::make_shared<RecordingDelegate>(&sim);
  std::weak_ptr<RecordingDelegate> watch = delegate;
  m->setDelegate(delegate);
  EXPECT_EQ(watch.use_count(), 1) << "the manager keeps no strong reference";
  EXPECT_EQ(m->delegate(), delegate);

  delegate.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(m->delegate(), nullptr);
  // Nobody called setDelegate again: the state notices the expiry by itself. The manager is still
  // updating and authorized, so the 0 from the injection below is due to the lost delegate alone.
  EXPECT_FALSE(sim.managerState(0).hasDelegate);
  EXPECT_EQ(sim.injectLocations({at(1)}), 0);
  EXPECT_TRUE(world.runUntilIdle());
}

// A delegate that goes away after an injection but before its callback runs hears nothing, and
// nothing touches it.
TEST_F(SimulatedLocationPlatformTest, ADelegateGoneBeforeItsCallbackRunsIsSkipped) {
  makeThree();
  managers[0]->startUpdatingLocation();
  managers[1]->startUpdatingLocation();
  std::promise<void> release;
  struct Gate : PlatformLocationManagerDelegate {
    std::shared_future<void> gate;
    void didUpdateLocations(PlatformLocationManager&, const std::vector<PlatformPosition>&) override { gate.wait(); }
  };
  auto gate = std::make_shared<Gate>();
  gate->gate = release.get_future().share();
  managers[0]->setDelegate(gate);

  // The count is settled at injection time, when both delegates are still alive, so it is 2 even
  // though the second callback will be skipped.
  EXPECT_EQ(sim.injectLocations({at(1)}), 2);  // manager 0's callback now holds the queue
  std::weak_ptr<RecordingDelegate> second = delegates[1];
  delegates[1].reset();
  // Expiry here shows that the callback waiting in the queue holds no strong reference to its
  // delegate.
  ASSERT_TRUE(second.expired());
  release.set_value();
  EXPECT_TRUE(world.runUntilIdle());
}

TEST(SensorBackends, WithoutABackendLocationAndMotionAreUnavailableAndSaySoOnce) {
  // The backends are removed through the options because the configuration has to be in place when
  // the world is constructed.
  SimWorld::Options options;
  options.configure = [](PlatformConfig& c) {
    c.locationPlatform = nullptr;
    c.motionPlatform = nullptr;
  };
  SimWorld world(options);
  std::vector<std::string> lines;
  std::mutex m;
  // Log lines may come from the queue as well as from the test thread, so the sink locks before it
  // appends.
  setLineSink([&](LogLevel, std::string_view text) {
    std::lock_guard<std::mutex> lock(m);
    lines.emplace_back(text);
  });

  auto& location = locationPlatform();
  // With no backend configured, the accessor still returns a usable object, but not the world's
  // simulated platform.
  EXPECT_NE(&location, &world.location());
  auto manager = location.makeLocationManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(location.authorizationStatus(), AuthorizationStatus::Restricted);
  EXPECT_FALSE(manager->respondsToRequestAlwaysAuthorization());
  auto delegate = std::make_shared<PlatformLocationManagerDelegate>();
  manager->setDelegate(delegate);
  EXPECT_EQ(manager->delegate(), delegate);
  manager->startUpdatingLocation();

  OperationQueue queue("brisko:Answers", 1);
  std::atomic<int> answers{0};
  // Asks twice so that the count of motion notes at the end can tell one note per process of
  // asking from one note per query.
  for (int i = 0; i < 2; ++i) {
    // The third argument decides where the answer runs. It must be used even when the answer is an
    // error, which the isCurrent check confirms.
    motionPlatform().query(
        0, 10, [&](std::function<void()> f) { queue.addOperation(std::move(f)); },
        [&](std::optional<std::vector<MotionActivitySample>> samples, std::optional<SensorError> error) {
          EXPECT_TRUE(queue.isCurrent());
          EXPECT_FALSE(samples);
          EXPECT_TRUE(error);
          ++answers;
        });
  }
  ASSERT_TRUE(world.runUntilIdle());
  EXPECT_EQ(answers, 2);
  // Removed before lines is read without the lock, and because the sink refers to locals of this
  // test.
  setLineSink(nullptr);
  int locationNotes = 0, motionNotes = 0;
  for (const auto& line : lines) {
    if (line.find("location services are not available") != std::string::npos) ++locationNotes;
    if (line.find("motion activity is not available") != std::string::npos) ++motionNotes;
  }
  EXPECT_EQ(locationNotes, 1);
  EXPECT_EQ(motionNotes, 1);
}

}  // namespace
