#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SensingTestSupport.h"
#include "scheduling/AlarmScheduler.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/IRunnerContext.h"
#include "platform/SerialQueue.h"
#include "sensing/LocationManager.h"
#include "sensing/LocationReading.h"
#include "sensing/TimedLocationPuller.h"
#include "support/GraphParts.h"

using namespace kelto;
using namespace kelto::sensingtest;

namespace {

// A runner context over a location manager and a scheduler of the test's own.
class TestRunnerContext : public IRunnerContext {
 public:
  TestRunnerContext(std::shared_ptr<ILocationManager> locationManager, std::shared_ptr<IEasyScheduler> scheduler)
      : locationManager_(std::move(locationManager)), scheduler_(std::move(scheduler)) {}
  const std::string& recipeName() const override { return name_; }
  std::shared_ptr<ILocationManager> locationManager() const override { return locationManager_; }
  std::shared_ptr<ISignificantLocationManager> significantLocationManager() const override { return nullptr; }
  std::shared_ptr<IVisitDetector> visitDetector() const override { return nullptr; }
  std::shared_ptr<IEasyScheduler> scheduler() const override { return scheduler_; }
  std::shared_ptr<IActivityManager> activityManager() const override { return nullptr; }
  const SdkEventRecorder& eventRecorder() const override { return kelto::testing::processEventRecorder(); }
  std::shared_ptr<HourEdges> hourEdges() const override { return kelto::testing::processHourEdges(); }
  void stopAll() override {}

 private:
  const std::string name_ = "pull";
  std::shared_ptr<ILocationManager> locationManager_;
  std::shared_ptr<IEasyScheduler> scheduler_;
};

// What the hand-over closures received, one entry per call.
struct HandOvers {
  std::mutex m;
  std::vector<std::vector<double>> calls;  // the latitudes handed over
  bool allOnLibraryQueue = true;

  TimedLocationPuller::OnTimeHasExpired closure() {
    return [this](std::vector<std::shared_ptr<LocationChangedArgs>> list) {
      const auto* queue = platform::SerialQueue::current();
      std::lock_guard<std::mutex> lock(m);
      if (queue == nullptr || queue->label() != DefaultOperationDispatcher::kSdkQueueLabel) allOnLibraryQueue = false;
      std::vector<double> latitudes;
      for (const auto& args : list) latitudes.push_back(args->reading()->latitude());
      calls.push_back(latitudes);
    };
  }
  std::vector<std::vector<double>> taken() {
    std::lock_guard<std::mutex> lock(m);
    return calls;
  }
};

class TimedLocationPullerTest : public SensingFixture {
 protected:
  TimedLocationPullerTest() {
    auto [index, platformManager] = newPlatformManager();
    index_ = index;
    manager_ = std::make_shared<LocationManager>(platformManager, kelto::testing::processEvents(),
                                                 kelto::testing::processHome());
    scheduler_ = std::make_shared<AlarmScheduler>(manager_);
    context_ = std::make_shared<TestRunnerContext>(manager_, scheduler_);
  }

  std::shared_ptr<TimedLocationPuller> start(double interval, std::optional<int> limit, HandOvers& handOvers) {
    auto puller = std::make_shared<TimedLocationPuller>(interval, -1.0, limit);
    onLibraryQueue([&] { puller->start(context_, handOvers.closure()); });
    settle();
    return puller;
  }
  void inject(std::vector<double> latitudes) {
    std::vector<PlatformPosition> batch;
    for (double latitude : latitudes) batch.push_back(position(latitude, 2.0, world.now()));
    sim().injectLocations(batch, index_);
    settle();
  }
  bool requestHeld() const { return manager_->requestCount() > 0; }

  int index_ = 0;
  std::shared_ptr<LocationManager> manager_;
  std::shared_ptr<AlarmScheduler> scheduler_;
  std::shared_ptr<TestRunnerContext> context_;
};

TEST_F(TimedLocationPullerTest, NoLimitHandsOverEverythingWhenTheAlarmRings) {
  HandOvers handOvers;
  auto puller = start(120.0, std::nullopt, handOvers);
  EXPECT_TRUE(requestHeld());
  EXPECT_EQ(manager_->currentAccuracy(), -1.0);
  inject({1.0, 2.0});
  inject({3.0});
  world.advance(119.0);
  EXPECT_TRUE(handOvers.taken().empty());
  world.advance(1.0);
  EXPECT_EQ(handOvers.taken(), (std::vector<std::vector<double>>{{1.0, 2.0, 3.0}}));
  EXPECT_TRUE(handOvers.allOnLibraryQueue);
  EXPECT_FALSE(requestHeld());
  EXPECT_FALSE(manager_->isRunning());
  EXPECT_FALSE(puller->isPulling());
  EXPECT_EQ(scheduler_->numCallbacks(), 0u);
}

// The closure runs once per pull, however the pull ends.
TEST_F(TimedLocationPullerTest, Endings) {
  struct Case {
    const char* what;
    std::optional<int> limit;
    std::vector<std::vector<double>> batches;
    double advance;  // after the readings
    std::vector<std::vector<double>> expected;
  };
  const std::vector<Case> cases = {
      {"limit 1 ends at the first reading", 1, {{1.0, 2.0}, {3.0}}, 0.0, {{1.0}}},
      {"limit 2 with one reading: the alarm", 2, {{1.0}}, 120.0, {{1.0}}},
      {"no reading: an empty list", std::nullopt, {}, 120.0, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandOvers handOvers;
    auto puller = start(120.0, c.limit, handOvers);
    for (const auto& batch : c.batches) inject(batch);
    if (c.advance > 0) world.advance(c.advance);
    EXPECT_EQ(handOvers.taken(), c.expected);
    EXPECT_FALSE(requestHeld());
    EXPECT_EQ(scheduler_->numCallbacks(), 0u);  // the alarm is gone either way
    world.advance(200.0);                       // nothing more rings for this pull
    EXPECT_EQ(handOvers.taken(), c.expected);
  }
}

TEST_F(TimedLocationPullerTest, StopHandsOverNothing) {
  HandOvers handOvers;
  auto idle = std::make_shared<TimedLocationPuller>(60.0, 100.0, 1);
  onLibraryQueue([&] { idle->stop(); });  // harmless when idle
  auto puller = start(120.0, std::nullopt, handOvers);
  inject({1.0});
  onLibraryQueue([&] { puller->stop(); });
  settle();
  EXPECT_FALSE(requestHeld());
  EXPECT_EQ(scheduler_->numCallbacks(), 0u);
  auto late = std::make_shared<LocationReading>(9.0, 9.0, world.now(), 5.0, 5.0, 0.0, -1.0, -1.0, false);
  onLibraryQueue([&] { puller->onLocationChanged(std::make_shared<LocationChangedArgs>(late)); });
  world.advance(300.0);
  EXPECT_TRUE(handOvers.taken().empty());
}

// A new start replaces the running pull whole: the first closure is never called and the first
// alarm cannot cut the second pull short.
TEST_F(TimedLocationPullerTest, RestartDuringAPull) {
  HandOvers first;
  HandOvers second;
  auto puller = start(120.0, std::nullopt, first);
  inject({1.0});
  world.advance(60.0);
  onLibraryQueue([&] { puller->start(context_, second.closure()); });
  settle();
  EXPECT_EQ(manager_->requestCount(), 1u);
  EXPECT_EQ(scheduler_->numCallbacks(), 1u);
  inject({2.0});
  world.advance(60.0);  // the first alarm's date
  EXPECT_TRUE(second.taken().empty());
  EXPECT_TRUE(puller->isPulling());
  world.advance(60.0);
  EXPECT_TRUE(first.taken().empty());
  EXPECT_EQ(second.taken(), (std::vector<std::vector<double>>{{2.0}}));
  EXPECT_FALSE(requestHeld());
}

// A pull of no time at all still ends: its request never outlives it.
TEST_F(TimedLocationPullerTest, NonPositiveIntervalEndsAtOnce) {
  for (double interval : {0.0, -5.0}) {
    SCOPED_TRACE(interval);
    HandOvers handOvers;
    auto puller = start(interval, std::nullopt, handOvers);
    EXPECT_EQ(handOvers.taken(), (std::vector<std::vector<double>>{{}}));
    EXPECT_FALSE(requestHeld());
    EXPECT_FALSE(manager_->isRunning());
    EXPECT_FALSE(puller->isPulling());
  }
}

// A closure that starts the next pull keeps it running.
TEST_F(TimedLocationPullerTest, ClosureMayStartTheNextPull) {
  HandOvers next;
  auto puller = std::make_shared<TimedLocationPuller>(60.0, -1.0, 1);
  int firstCalls = 0;
  onLibraryQueue([&] {
    puller->start(context_, [&](std::vector<std::shared_ptr<LocationChangedArgs>>) {
      ++firstCalls;
      puller->start(context_, next.closure());
    });
  });
  inject({1.0});
  EXPECT_EQ(firstCalls, 1);
  EXPECT_TRUE(puller->isPulling());
  EXPECT_TRUE(requestHeld());
  inject({2.0});
  EXPECT_EQ(next.taken(), (std::vector<std::vector<double>>{{2.0}}));
  EXPECT_EQ(firstCalls, 1);
  EXPECT_FALSE(requestHeld());
}

// The scheduler runs due alarms on whatever thread schedules; the ring comes to the library's queue.
TEST_F(TimedLocationPullerTest, RingOnAnotherThreadIsHandedToTheLibraryQueue) {
  HandOvers handOvers;
  auto puller = start(120.0, std::nullopt, handOvers);
  world.clock().advance(121.0);  // due, but no timer has fired yet
  struct Noop : IEasySchedulerCallback {
    void elapsed() override {}
  };
  auto noop = std::make_shared<Noop>();
  scheduler_->scheduleAlarm(world.now() + 600.0, noop);  // on the test's thread
  settle();
  EXPECT_EQ(handOvers.taken(), (std::vector<std::vector<double>>{{}}));
  EXPECT_TRUE(handOvers.allOnLibraryQueue);
  EXPECT_FALSE(requestHeld());
  // A scheduler with a pending alarm listens to the location manager, which holds it: removing
  // the alarm ends that, so the test's scheduler and manager go with the test.
  scheduler_->removeScheduledAlarm(noop);
  settle();
}

}  // namespace
