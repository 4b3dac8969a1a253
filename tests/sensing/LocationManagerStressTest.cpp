#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "SensingTestSupport.h"
#include "scheduling/AlarmScheduler.h"
#include "foundation/OperationDispatcher.h"
#include "scheduling/WakeLock.h"
#include "sensing/LocationManager.h"
#include "sensing/LocationReading.h"
#include "support/GraphParts.h"

using namespace kelto;
using namespace kelto::sensingtest;

namespace {

class Noop : public IEasySchedulerCallback {
 public:
  void elapsed() override {}
};

// Wake locks, the scheduler, the library's queue and a requester change requests and listeners on
// real threads while readings stream in. Afterwards the platform manager is in the state the last
// change chose, and a listener present throughout heard every reading in arrival order.
TEST_F(SensingFixture, LocationManagerUnderConcurrentChanges) {
  auto [index, platformManager] = newPlatformManager();
  auto manager = std::make_shared<LocationManager>(platformManager, kelto::testing::processEvents(),
                                                   kelto::testing::processHome());
  auto scheduler = std::make_shared<AlarmScheduler>(manager, false);
  auto witness = std::make_shared<RecordingCallback>("witness");
  manager->sendLocationUpdatesTo(witness);
  // Holds positioning on throughout, so readings keep arriving however fast the changers are.
  auto keeper = std::make_shared<RecordingCallback>("keeper");
  manager->requestLocationUpdatesWith(std::make_shared<LocationRequest>(3000.0, keeper));
  constexpr int kRounds = 200;

  std::atomic<bool> done{false};
  std::thread readings([&, index = index] {
    double latitude = 0.0;
    while (!done.load()) {
      latitude += 0.001;
      sim().injectLocations({position(latitude, 1.0, world.now())}, index);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> changers;
  changers.emplace_back([&] {  // the uploads' wake locks
    for (int k = 0; k < kRounds; ++k) {
      auto lock = std::make_shared<WakeLock>(manager);
      lock->start();
      lock->stop();
    }
  });
  changers.emplace_back([&] {  // the scheduler's callers: listener in and out
    auto alarm = std::make_shared<Noop>();
    for (int k = 0; k < kRounds; ++k) {
      scheduler->scheduleAlarm(world.now() + 1000.0, alarm);
      scheduler->removeScheduledAlarm(alarm);
    }
  });
  changers.emplace_back([&] {  // the library's queue: pulls at the best accuracy
    auto puller = std::make_shared<RecordingCallback>("pull");
    for (int k = 0; k < kRounds; ++k) {
      DefaultOperationDispatcher::dispatch(
          [&manager, puller] { manager->requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, puller)); });
      DefaultOperationDispatcher::dispatch([&manager, puller] { manager->removeLocationUpdatesFor(puller); });
    }
  });
  changers.emplace_back([&] {  // a requester on a thread of its own, also listening
    auto both = std::make_shared<RecordingCallback>("both");
    for (int k = 0; k < kRounds; ++k) {
      manager->requestLocationUpdatesWith(std::make_shared<LocationRequest>(100.0, both));
      manager->sendLocationUpdatesTo(both);
      manager->stopSendingLocationUpdatesTo(both);
      manager->removeLocationUpdatesFor(both);
      (void)manager->description();
      (void)manager->isRunning();
    }
  });
  for (auto& t : changers) t.join();
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The readings keep the world busy, so this waits on the witness itself rather than for idleness.
  while (witness->received().size() < 20 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
  done = true;
  readings.join();
  settle();
  manager->removeLocationUpdatesFor(keeper);
  settle();

  EXPECT_EQ(manager->requestCount(), 0u);
  EXPECT_FALSE(manager->isRunning());
  const auto state = sim().managerState(index);
  EXPECT_FALSE(state.updatingLocation);
  EXPECT_FALSE(state.hasDelegate);
  EXPECT_EQ(manager->listenerCount(), 1u);  // only the witness is left
  EXPECT_EQ(scheduler->numCallbacks(), 0u);

  const auto heard = witness->received();
  EXPECT_GE(heard.size(), 20u);
  RecordProperty("readingsHeard", static_cast<int>(heard.size()));
  for (std::size_t k = 1; k < heard.size(); ++k) {
    ASSERT_LT(heard[k - 1]->reading()->latitude(), heard[k]->reading()->latitude()) << k;
  }
  EXPECT_TRUE(witness->allOnLibraryQueue());
}

}  // namespace
