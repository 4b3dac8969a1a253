/*
 * Checks the order and cancelling of timers, the handing of work to a host's own loop,
 * configuration and closing. Timer tests post a block that sets timers on the main queue, then
 * move simulated time and look at what ran, so no real waiting is involved. Where an executor is
 * supplied, it only stores the blocks, and the test runs them by hand to control the moment
 * between handing over and running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "kelto/KeltoSdkError.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/Platform.h"
#include "platform/SerialQueue.h"
#include "kelto/testing/SimWorld.h"

using namespace kelto;
using namespace kelto::platform;

namespace {
MainQueue& mainQueue() { return Platform::instance().mainQueue(); }
}  // namespace

TEST(MainQueue, TimerNeverFiresBeforeItsDate) {
  SimWorld world;
  int fired = 0;
  Date firedAt = 0;
  const Date start = world.now();
  mainQueue().post([&] {
    mainQueue().after(120.0, [&] {
      ++fired;
      firedAt = world.now();
    });
  });
  // Runs the posted block before time moves, so the 120 seconds count from start.
  world.runUntilIdle();
  world.advance(119.999);
  EXPECT_EQ(fired, 0);
  world.advance(0.001);
  EXPECT_EQ(fired, 1);
  EXPECT_DOUBLE_EQ(firedAt, start + 120.0);
  // A timer fires once; much later there is still no second call.
  world.advance(1000);
  EXPECT_EQ(fired, 1);
}

TEST(MainQueue, TimersFireInDateOrderThenCreationOrder) {
  SimWorld world;
  std::vector<int> order;
  mainQueue().post([&] {
    // Created out of order on purpose of the check: 10 comes before 20 and 30, and the two timers
    // sharing the date 20 run as created, 2 before 22.
    mainQueue().after(30, [&] { order.push_back(3); });
    mainQueue().after(10, [&] { order.push_back(1); });
    mainQueue().after(20, [&] { order.push_back(2); });
    mainQueue().after(20, [&] { order.push_back(22); });
  });
  world.advance(100);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 22, 3}));
}

TEST(MainQueue, TimersRunOnTheMainQueueAndEachStepSeesItsOwnDate) {
  SimWorld world;
  const Date start = world.now();
  std::vector<Date> dates;
  // Atomic because the timers write it on the main queue and the test reads it from its own
  // thread.
  std::atomic<bool> allOnMain{true};
  mainQueue().post([&] {
    for (double d : {5.0, 50.0, 500.0}) {
      mainQueue().after(d, [&] {
        if (!mainQueue().isCurrent()) allOnMain = false;
        dates.push_back(world.now());
      });
    }
  });
  // A single advance has to stop at each due date on the way. Had the clock jumped straight to the
  // end, all three dates would read start + 1000.
  world.advance(1000);
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(dates, (std::vector<Date>{start + 5, start + 50, start + 500}));
  EXPECT_DOUBLE_EQ(world.now(), start + 1000);
}

TEST(MainQueue, CancelledTimerDoesNotFire) {
  SimWorld world;
  int fired = 0;
  MainQueue::TimerId id = 0;
  mainQueue().post([&] { id = mainQueue().after(10, [&] { ++fired; }); });
  // Makes sure the timer exists and id is filled in before the cancel is posted.
  world.runUntilIdle();
  mainQueue().post([&] { mainQueue().cancel(id); });
  world.advance(20);
  EXPECT_EQ(fired, 0);
  // Cancelling takes the timer out of the queue and does not merely silence it.
  EXPECT_EQ(mainQueue().pendingTimers(), 0u);
}

TEST(MainQueue, CreateThenCancelInRequestOrderOnTheMainQueue) {
  // A timer created and invalidated by posts in that order never fires, even when it was due
  // at creation; a cancel that reaches the queue after the fire was handed over still wins.
  SimWorld world;
  int fired = 0;
  MainQueue::TimerId id = 0;
  mainQueue().post([&] { id = mainQueue().after(0, [&] { ++fired; }); });
  mainQueue().post([&] { mainQueue().cancel(id); });
  world.runUntilIdle();
  EXPECT_EQ(fired, 0);

  // Handed over but not yet run: the cancel posted ahead of the fire block keeps it from running.
  MainQueue::TimerId id2 = 0;
  mainQueue().post([&] { id2 = mainQueue().after(5, [&] { ++fired; }); });
  world.runUntilIdle();
  world.clock().advance(5);
  std::atomic<bool> release{false};
  mainQueue().post([&] {
    while (!release) std::this_thread::yield();
  });
  mainQueue().fireDueTimers();  // queued behind the blocking block
  // cancel from another thread while the fire is queued
  mainQueue().cancel(id2);
  // Only set after the cancel, so the fire block cannot get its turn earlier. Without it the
  // blocking block would spin forever and runUntilIdle would not return.
  release = true;
  world.runUntilIdle();
  EXPECT_EQ(fired, 0);
}

TEST(MainQueue, HostExecutorReceivesThePostsInOrder) {
  std::vector<std::function<void()>> hostLoop;
  std::mutex m;
  PlatformConfig config;
  // Stores the block instead of running it, so post returns with nothing done and order stays
  // empty until the loop below.
  config.mainExecutor = [&](std::function<void()> block) {
    std::lock_guard<std::mutex> lock(m);
    hostLoop.push_back(std::move(block));
  };
  ASSERT_TRUE(Platform::configure(config));
  std::vector<int> order;
  // The number is copied into the block, which runs only after this loop has ended.
  for (int i = 0; i < 5; ++i) mainQueue().post([&, i] { order.push_back(i); });
  EXPECT_TRUE(order.empty());
  // A block counts as pending from its post until it has run, not until it is handed over: 5 here,
  // 0 once the host has run them.
  EXPECT_EQ(WorkTracker::pending(), 5);
  for (auto& block : hostLoop) block();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(WorkTracker::pending(), 0);
  // The posts have put the platform to use, so it takes no further configuration.
  EXPECT_FALSE(Platform::configure(PlatformConfig{}));
}

TEST(PlatformConfig, HostConfigurationIsTakenBeforeFirstUseAndRefusedAfter) {
  PlatformConfig config;
  config.bundleIdentifier = "com.example.host";
  config.documentsDirectory = "/tmp/kelto-config-test/Documents/";
  ASSERT_TRUE(configurePlatform(config));
  EXPECT_EQ(Platform::instance().config().bundleIdentifier, std::optional<std::string>("com.example.host"));
  // The trailing slash is dropped, and the application directory is the parent of the documents
  // directory.
  EXPECT_EQ(Platform::instance().documentsDirectory(), "/tmp/kelto-config-test/Documents");
  EXPECT_EQ(Platform::instance().applicationDirectory(), "/tmp/kelto-config-test");

  KeltoSdkErrorPointer error;
  // A refusal fills in the error and leaves the first configuration in force, as the last line
  // checks.
  EXPECT_FALSE(configurePlatform(PlatformConfig{}, &error));
  ASSERT_TRUE(error.error());
  EXPECT_FALSE(error.error()->message().empty());
  EXPECT_EQ(Platform::instance().config().bundleIdentifier, std::optional<std::string>("com.example.host"));
}

// A closed queue is final: no timer fires, no later post reaches the executor, and a block the
// host's loop was handed before but runs only afterwards does nothing.
TEST(MainQueue, AClosedQueueCallsItsExecutorNoMoreAndRunsNothingHandedOverBefore) {
  // Moved only by the test, so no timer thread runs beside it.
  struct StepClock final : Clock {
    Date date = 1000.0;
    Date now() const override { return date; }
    bool isVirtual() const override { return true; }
  } clock;
  std::vector<std::function<void()>> handed;
  int executorCalls = 0;
  MainQueue queue(clock, [&](std::function<void()> block) {
    ++executorCalls;
    handed.push_back(std::move(block));
  });
  int ran = 0;
  queue.post([&] { ++ran; });
  // Due at once, at 1000, while the next one is due at 1060. So fireDueTimers hands over one
  // block, which with the post above makes two executor calls.
  queue.after(0.0, [&] { ++ran; });
  queue.after(60.0, [&] { ++ran; });
  ASSERT_EQ(queue.fireDueTimers(), 1u);
  ASSERT_EQ(executorCalls, 2);

  queue.close(true);
  EXPECT_TRUE(queue.isClosed());
  // These blocks were handed over before the close, and running them now must reach none of the
  // callbacks.
  for (auto& block : handed) block();
  EXPECT_EQ(ran, 0);

  // Moves the date to 1120, past the 60 second timer, so only the close can be keeping it from
  // firing.
  clock.date += 120.0;
  EXPECT_EQ(queue.fireDueTimers(), 0u);
  EXPECT_EQ(queue.nextTimerDate(), std::nullopt);
  queue.post([&] { ++ran; });
  queue.after(0.0, [&] { ++ran; });
  EXPECT_EQ(queue.fireDueTimers(), 0u);
  EXPECT_EQ(executorCalls, 2);
  EXPECT_EQ(ran, 0);
}
