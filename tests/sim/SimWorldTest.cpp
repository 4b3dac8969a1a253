/*
 * Drives queued work and timers through a simulated world in two ways: draining until nothing is
 * left to run, and moving a virtual clock forward. Each test builds its own SimWorld first,
 * because Platform::instance() then serves that world's clock and directory.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/Platform.h"
#include "platform/SerialQueue.h"
#include "kelto/testing/SimWorld.h"

using namespace kelto;
using namespace kelto::platform;

TEST(SimWorld, RunUntilIdleWaitsForWorkPostedByWork) {
  SimWorld world;
  SerialQueue a("brisko:A");
  OperationQueue b("brisko:B", 1);
  std::atomic<int> depth{0};
  // A chain that hops queues, the main queue and a due timer before it ends.
  a.async([&] {
    depth = 1;
    b.addOperation([&] {
      depth = 2;
      Platform::instance().mainQueue().post([&] {
        depth = 3;
        // A delay of 0 is already due, so the chain finishes without the clock being advanced.
        Platform::instance().mainQueue().after(0, [&] { a.async([&] { depth = 4; }); });
      });
    });
  });
  EXPECT_TRUE(world.runUntilIdle());
  EXPECT_EQ(depth, 4);
}

TEST(SimWorld, InstallsAVirtualClockAndAFreshDirectory) {
  SimWorld world;
  EXPECT_TRUE(Platform::instance().clock().isVirtual());
  EXPECT_DOUBLE_EQ(now(), world.now());
  EXPECT_EQ(Platform::instance().documentsDirectory(), world.documentsDirectory());
  world.advance(3600);
  EXPECT_DOUBLE_EQ(now(), SimWorld::Options{}.start + 3600);
}

TEST(SimWorld, AdvanceLandsOnEachTimerThenOnTheTarget) {
  SimWorld world;
  const Date start = world.now();
  std::vector<Date> seen;
  auto& main = Platform::instance().mainQueue();
  // A timer that re-arms itself every 60 s: advancing 200 s must see 60, 120 and 180.
  std::function<void()> tick = [&] {
    seen.push_back(world.now() - start);
    main.after(60, tick);
  };
  // The first timer has to be armed at offset 0. After 180 the next one is due at 240, past the
  // target of 200, so it does not fire.
  main.post([&] { main.after(60, tick); });
  world.advance(200);
  EXPECT_EQ(seen, (std::vector<Date>{60, 120, 180}));
  EXPECT_DOUBLE_EQ(world.now() - start, 200);
}
