/*
 * Checks the shared component graph and the wake locks that switch positioning on through it,
 * against simulated sensors. ComponentsTest acts through the components or a runner context and
 * then reads from the simulated world which platform managers are switched on.
 * WakeLockRequestsTest puts a recording location manager in their place, so the requests
 * themselves can be compared. Both fixtures own a world of their own, and time moves in the tests
 * only when they advance it.
 */
#include "runtime/SdkComponents.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scheduling/AlarmScheduler.h"
#include "scheduling/OneTimeAlarm.h"
#include "events/SdkEventRecorder.h"
#include "runtime/SdkRunnerContext.h"
#include "scheduling/WakeLock.h"
#include "kelto/testing/SimWorld.h"
#include "scheduling/SchedulingTestSupport.h"
#include "foundation/LocationRequest.h"
#include "sensing/VisitCallback.h"
#include "support/LogText.h"
#include "runtime/ProcessGraph.h"

namespace kelto {
namespace {

class IgnoringLocationCallback : public ILocationCallback {
 public:
  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>&) override {}
};

class IgnoringVisitCallback : public VisitCallback {
 public:
  void visitOccured(const std::shared_ptr<VisitCallbackParams>&) override {}
};

// The process-wide graph over the simulated sensors, whose managers are numbered in creation
// order: 0 the location manager's, 1 the visit detector's, 2 the significant-change manager's.
class ComponentsTest : public ::testing::Test {
 protected:
  // The flag is static and this fixture never sets it back. It is set after the members below are
  // built and before the test body first touches the components.
  ComponentsTest() { SdkEventRecorder::isTesting = true; }

  platform::SimWorld world;
  std::shared_ptr<IgnoringLocationCallback> locationClient = std::make_shared<IgnoringLocationCallback>();
  std::shared_ptr<IgnoringVisitCallback> visitClient = std::make_shared<IgnoringVisitCallback>();

  // Lets pending work finish before reading, so a test can act and check the state at once without
  // draining the queues itself.
  platform::SimulatedLocationPlatform::ManagerState manager(int index) {
    world.runUntilIdle();
    return world.location().managerState(index);
  }

  // Subscribes fresh clients (listeners survive stopAll, so the old ones leave first).
  void startAllSensing(const std::shared_ptr<SdkComponents>& components) {
    // Removal has to come before the two fields are overwritten, because the old clients can be
    // named only through them. On the first call in a test these clients were never added, so
    // removing an unknown client must be accepted.
    components->visitDetector()->stopSendingVisitNotitifcationsTo(visitClient);
    components->significantLocationManager()->removeCallback(locationClient);
    locationClient = std::make_shared<IgnoringLocationCallback>();
    visitClient = std::make_shared<IgnoringVisitCallback>();
    components->locationManager()->requestLocationUpdatesWith(std::make_shared<LocationRequest>(100.0, locationClient));
    components->visitDetector()->sendVisitNotificationsTo(visitClient);
    components->significantLocationManager()->addCallback(locationClient);
    world.runUntilIdle();
    // A failed ASSERT leaves only this helper and the calling test runs on. It also requires the
    // helper to return void.
    ASSERT_TRUE(manager(0).updatingLocation);
    ASSERT_TRUE(manager(1).monitoringVisits);
    ASSERT_TRUE(manager(2).monitoringSignificantLocationChanges);
  }
};

TEST_F(ComponentsTest, SharedGraphIsBuiltOnceInOrderAndStartsNothing) {
  const auto& components = SdkComponents::shared();
  // Compares the addresses of the returned references, so both calls must yield the very same
  // shared pointer object, not just equal pointers.
  EXPECT_EQ(&SdkComponents::shared(), &components);
  world.runUntilIdle();

  EXPECT_EQ(world.location().managerCount(), 3u);
  EXPECT_TRUE(world.location().callTexts().empty());
  EXPECT_FALSE(components->locationManager()->isRunning());
  EXPECT_FALSE(components->significantLocationManager()->isRunning());
  EXPECT_FALSE(components->visitDetector()->isRunning());
  EXPECT_EQ(components->scheduler()->numCallbacks(), 0u);
  EXPECT_NE(components->activityManager(), nullptr);

  // Each component sits on its own platform manager, in creation order.
  startAllSensing(components);
  // Read with the checks in startAllSensing, these rule out a shared manager: a visit detector
  // sitting on manager 0 would show monitoringVisits there.
  EXPECT_FALSE(manager(0).monitoringVisits);
  EXPECT_FALSE(manager(1).updatingLocation);
  EXPECT_FALSE(manager(2).updatingLocation);
  components->stopAll();
}

TEST_F(ComponentsTest, StopAllStopsTheSensingComponentsAndKeepsPendingAlarms) {
  const auto& components = SdkComponents::shared();
  startAllSensing(components);
  // An hour ahead, and the test never advances the clock, so the alarm is still waiting when the
  // callbacks are counted after both stops.
  auto alarm = OneTimeAlarm::withInterval(3600);
  ASSERT_TRUE(alarm->start(components->scheduler(), [] {}));

  components->stopAll();
  components->stopAll();  // again: harmless

  EXPECT_FALSE(components->locationManager()->isRunning());
  EXPECT_FALSE(components->visitDetector()->isRunning());
  EXPECT_FALSE(components->significantLocationManager()->isRunning());
  EXPECT_FALSE(manager(0).updatingLocation);
  EXPECT_FALSE(manager(1).monitoringVisits);
  EXPECT_FALSE(manager(2).monitoringSignificantLocationChanges);
  EXPECT_EQ(components->scheduler()->numCallbacks(), 1u);
  alarm->stop();
}

TEST_F(ComponentsTest, RunnerContextsShareTheComponentsAndDifferOnlyInName) {
  const auto& components = SdkComponents::shared();
  auto morning = std::make_shared<SdkRunnerContext>("Morning", ProcessGraph::shared());
  auto evening = std::make_shared<SdkRunnerContext>("Evening", ProcessGraph::shared());

  EXPECT_EQ(morning->recipeName(), "Morning");
  EXPECT_EQ(evening->recipeName(), "Evening");
  for (const auto& context : {morning, evening}) {
    EXPECT_EQ(context->locationManager(), components->locationManager());
    EXPECT_EQ(context->significantLocationManager(), components->significantLocationManager());
    EXPECT_EQ(context->visitDetector(), components->visitDetector());
    EXPECT_EQ(context->scheduler(), components->scheduler());
    EXPECT_EQ(context->activityManager(), components->activityManager());
    EXPECT_EQ(&context->eventRecorder(), &ProcessGraph::shared().eventRecorder());
  }

  startAllSensing(components);
  // Drops the calls made while starting, which startAllSensing has already let finish, so that
  // only those of the stop are compared.
  world.location().clearCalls();
  morning->stopAll();
  // A copy, since the world's list is cleared again before the second stop.
  const auto viaContext = world.location().callTexts();
  startAllSensing(components);
  world.location().clearCalls();
  components->stopAll();
  EXPECT_EQ(world.location().callTexts(), viaContext);
  // Two empty lists would compare equal too, so the stop must be seen to have made calls.
  EXPECT_FALSE(viaContext.empty());
}

TEST_F(ComponentsTest, TwoWakeLocksKeepPositioningOnUntilBothAreReleased) {
  const auto& locationManager = SdkComponents::shared()->locationManager();
  auto first = std::make_shared<WakeLock>(locationManager);
  auto second = std::make_shared<WakeLock>(locationManager);
  first->start();
  second->start();
  EXPECT_TRUE(manager(0).updatingLocation);
  EXPECT_EQ(manager(0).desiredAccuracy, 3000.0);

  first->stop();
  EXPECT_TRUE(manager(0).updatingLocation);
  second->stop();
  EXPECT_FALSE(manager(0).updatingLocation);
}

TEST_F(ComponentsTest, ExtendedWakeLockIsReleasedTheIntervalAfterItsBlock) {
  auto context = std::make_shared<SdkRunnerContext>("Commute", ProcessGraph::shared());
  bool ranHeld = false;
  // The block runs before this call returns: ranHeld is checked next with no time advanced.
  WakeLock::runWithExtendedTime(context, 10, [&] { ranHeld = context->locationManager()->isRunning(); });
  EXPECT_TRUE(ranHeld);

  // 9.5 and then 0.5 seconds bracket the end of the 10 second extension: still held just before
  // it, released on reaching it.
  world.advance(9.5);
  EXPECT_TRUE(context->locationManager()->isRunning());
  world.advance(0.5);
  EXPECT_FALSE(context->locationManager()->isRunning());
  EXPECT_FALSE(manager(0).updatingLocation);
  // The alarm that released the lock must not stay behind in the scheduler.
  EXPECT_EQ(context->scheduler()->numCallbacks(), 0u);
}

// The exact requests a lock makes, on a location manager that only records them.
class WakeLockRequestsTest : public ::testing::Test {
 protected:
  platform::SimWorld world;
  std::shared_ptr<testing::RecordingLocationManager> locationManager =
      std::make_shared<testing::RecordingLocationManager>();
};

TEST_F(WakeLockRequestsTest, RunHoldsOneCoarseRequestExactlyWhileTheBlockRuns) {
  // Starts at 0, so a block that never ran would fail the check for 1.
  std::size_t heldDuringBlock = 0;
  WakeLock::run(locationManager, [&] { heldDuringBlock = locationManager->requestCount(); });
  EXPECT_EQ(heldDuringBlock, 1u);
  // The whole log is compared because the counts alone would miss a request made and removed in
  // between.
  EXPECT_EQ(locationManager->callLog(), (std::vector<std::string>{"request 3000", "remove"}));
  EXPECT_EQ(locationManager->requestCount(), 0u);
}

TEST_F(WakeLockRequestsTest, NegativeExtensionReleasesTheLockDuringTheCall) {
  auto scheduler = std::make_shared<AlarmScheduler>(locationManager, false);
  auto lock = std::make_shared<WakeLock>(locationManager);
  lock->start();
  lock->start();  // the same request again, replaced
  // Two starts of one lock leave one request, so a single release is enough to bring the count to
  // 0.
  EXPECT_EQ(locationManager->requestCount(), 1u);
  // With -1 the release happens before the call returns and no alarm is left, unlike a positive
  // interval, which holds the lock until its alarm fires.
  lock->stopWithExtendedTime(scheduler, -1);
  EXPECT_EQ(locationManager->requestCount(), 0u);
  EXPECT_EQ(scheduler->numCallbacks(), 0u);
}

TEST_F(WakeLockRequestsTest, LockThatCanHoldNothingIsRefusedWithAnErrorLine) {
  // Taken first so that the same error lines logged by earlier tests are cut off below and not
  // counted.
  const std::string before = testing::logText();
  // Built on the stack, so no shared pointer owns it, and both start and stop refuse before
  // reaching the location manager.
  WakeLock unowned(locationManager);
  unowned.start();
  unowned.stop();
  bool ran = false;
  // Without a location manager there is nothing to hold, yet the block must still run.
  WakeLock::run(nullptr, [&ran] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(locationManager->callLog().empty());

  const std::string log = testing::logText().substr(before.size());
  EXPECT_EQ(testing::countOccurrences(log, "!!!ERROR!!!: WakeLock.start : not owned by a shared pointer"), 1u);
  EXPECT_EQ(testing::countOccurrences(log, "!!!ERROR!!!: WakeLock.stop : not owned by a shared pointer"), 1u);
  EXPECT_EQ(testing::countOccurrences(log, "!!!ERROR!!!: WakeLock.start : no location manager"), 1u);
}

}  // namespace
}  // namespace kelto
