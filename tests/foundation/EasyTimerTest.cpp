/*
 * Drives one-shot timers on a simulated clock, so no test really waits. The world is built first,
 * then a timer is armed with a callback, and advancing the world by seconds decides whether the
 * callback runs. Re-arming replaces the earlier callback, and stopping cancels it.
 */
#include "foundation/EasyTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/SerialQueue.h"
#include "kelto/testing/SimWorld.h"

namespace kelto {
namespace {

TEST(EasyTimerTest, ResetTwiceLeavesOnlyTheSecondTimerAndRunsOnceOnTheLibraryQueue) {
  platform::SimWorld world;
  auto timer = std::make_shared<EasyTimer>(10);
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  std::string label;
  timer->reset([&] { ++first; });
  world.advance(4);
  timer->reset([&] {
    ++second;
    label = platform::SerialQueue::current() ? platform::SerialQueue::current()->label() : "";
  });
  world.runUntilIdle();
  EXPECT_EQ(platform::Platform::instance().mainQueue().pendingTimers(), 1u);

  world.advance(9);  // 13 s: the first arming would have fired by now
  EXPECT_EQ(first + second, 0);
  // The second arming was made at 4 s with a 10 s interval, so it falls due at 14 s, exactly this
  // step.
  world.advance(1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(label, "brisko:DefaultDispatcher");
  world.advance(60);
  EXPECT_EQ(second, 1);
}

TEST(EasyTimerTest, StopBeforeTheIntervalMeansTheCallbackNeverRuns) {
  platform::SimWorld world;
  std::atomic<int> runs{0};
  {
    auto timer = std::make_shared<EasyTimer>(5);
    timer->reset([&] { ++runs; });
    world.advance(2);
    timer->stop();
    EXPECT_TRUE(static_cast<bool>(timer->callback()));  // the callback stays stored
  }
  world.advance(60);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(platform::Platform::instance().mainQueue().pendingTimers(), 0u);
}

TEST(EasyTimerTest, AnArmedTimerNeedsNoOwner) {
  platform::SimWorld world;
  std::atomic<int> runs{0};
  // The temporary shared_ptr is gone once this statement ends, so only the pending arming can keep
  // the callback alive until 3 s.
  std::make_shared<EasyTimer>(3)->reset([&] { ++runs; });
  world.advance(3);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace kelto
