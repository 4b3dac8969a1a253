/*
 * Checks the ordering and thread guarantees of DefaultOperationDispatcher and Locker. Async blocks
 * are queued and then drained with runUntilIdle before results are read, whereas the sync form
 * returns only after its block and the earlier ones have run. The blocks capture test locals by
 * reference, so they must finish before the test returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FoundationTestSupport.h"
#include "foundation/Locker.h"
#include "foundation/OperationDispatcher.h"
#include "platform/Platform.h"
#include "platform/SerialQueue.h"
#include "kelto/testing/SimWorld.h"

namespace kelto {
namespace {

// Gives an empty string on a thread that is not running a serial queue's block, so callers can
// compare labels without a null check.
std::string currentQueueLabel() {
  const platform::SerialQueue* q = platform::SerialQueue::current();
  return q ? q->label() : std::string();
}

class OperationDispatcherTest : public ::testing::Test {
 protected:
  platform::SimWorld world;
};

TEST_F(OperationDispatcherTest, AsyncBlocksRunOnTheLibraryQueueInOrderAndOneAtATime) {
  std::mutex m;
  std::vector<int> order;
  // Counts the blocks currently inside. fetch_add returns the value from before the increment, so
  // anything other than 0 means another block was still running.
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> offQueue{false};
  for (int i = 0; i < 100; ++i) {
    // The index is captured by value, as the loop variable has moved on by the time the block
    // runs.
    DefaultOperationDispatcher::dispatch([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      if (currentQueueLabel() != "brisko:DefaultDispatcher") offQueue = true;
      {
        // Keeps the vector sound even if blocks did overlap, so such a fault shows in the flags
        // and not as a crash.
        std::lock_guard<std::mutex> lock(m);
        order.push_back(i);
      }
      running.fetch_sub(1);
    });
  }
  ASSERT_TRUE(world.runUntilIdle());
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(offQueue);
}

TEST_F(OperationDispatcherTest, SyncFormAnswersTheBlocksValueAfterEarlierBlocks) {
  std::vector<std::string> order;  // touched only on the library queue, then read after the sync
  DefaultOperationDispatcher::dispatch([&] { order.push_back("async"); });
  // No runUntilIdle is needed: the queue is serial, so waiting for this block also waits for the
  // async one before it, and both entries are then visible here.
  const int value = DefaultOperationDispatcher::dispatch<int>([&] {
    order.push_back("sync on " + currentQueueLabel());
    return 42;
  });
  EXPECT_EQ(value, 42);
  EXPECT_EQ(order, (std::vector<std::string>{"async", "sync on brisko:DefaultDispatcher"}));

  const std::optional<int> empty =
      DefaultOperationDispatcher::dispatch<std::optional<int>>([] { return std::optional<int>(); });
  EXPECT_FALSE(empty.has_value());

  // A value without a default constructor, and a move-only one.
  struct NoDefault {
    explicit NoDefault(int v) : v(v) {}
    int v;
  };
  // Compiles and works only if the result is moved or built in place, never default-constructed
  // first and then assigned.
  EXPECT_EQ(DefaultOperationDispatcher::dispatch<NoDefault>([] { return NoDefault(7); }).v, 7);
  auto owned = DefaultOperationDispatcher::dispatch<std::unique_ptr<int>>([] { return std::make_unique<int>(5); });
  EXPECT_EQ(*owned, 5);

  bool ran = false;
  DefaultOperationDispatcher::dispatch<void>([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(OperationDispatcherTest, SyncFormFromTheLibraryQueueRunsInlineWithAnErrorLine) {
  std::promise<int> result;
  // The outer block already occupies the library queue, so an inner call that queued its block and
  // waited would wait for itself forever.
  DefaultOperationDispatcher::dispatch(
      [&] { result.set_value(DefaultOperationDispatcher::dispatch<int>([] { return 7; })); });
  auto future = result.get_future();
  // Bounded real-time wait, so a deadlock ends as a failed assertion and does not hang the run.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "deadlocked";
  EXPECT_EQ(future.get(), 7);
  bool found = false;
  for (const std::string& line : testing::sinkLines(world.now())) {
    // rfind with position 0 tests only the start of the line, so the error marker has to be its
    // prefix.
    if (line.rfind("!!!ERROR!!!: ", 0) == 0 && line.find("brisko:DefaultDispatcher") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(OperationDispatcherTest, MainQueueDispatchRunsOnTheMainQueueInOrder) {
  std::vector<int> order;
  std::atomic<bool> offMain{false};
  for (int i = 0; i < 3; ++i) {
    DefaultOperationDispatcher::dispatchOnMainQueue([&, i] {
      if (!platform::Platform::instance().mainQueue().isCurrent()) offMain = true;
      order.push_back(i);
    });
  }
  ASSERT_TRUE(world.runUntilIdle());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(offMain);
  // The sync form also works toward the main queue when called from the test's thread.
  EXPECT_EQ(DefaultOperationDispatcher::mainQueueDispatcher()->dispatch<int>([] { return 3; }), 3);
}

TEST_F(OperationDispatcherTest, EmptyBlocksAreIgnoredWithoutAThrow) {
  DefaultOperationDispatcher::dispatch(std::function<void()>());
  // With no block to run, the answer is the default value of the result type, 0 for int.
  EXPECT_EQ(DefaultOperationDispatcher::dispatch<int>(std::function<int()>()), 0);
  ASSERT_TRUE(world.runUntilIdle());
}

TEST(LockerTest, NestedSyncOnTheSameThreadRunsAtOnce) {
  Locker locker;
  // The inner call finds the lock already held by its own thread; a plain mutex would block there.
  // It returns 1, and the outer block makes that 2.
  const int value = locker.sync([&] { return locker.sync([] { return 1; }) + 1; });
  EXPECT_EQ(value, 2);
}

TEST(LockerTest, ThreadsRunTheirBlocksOneAfterTheOther) {
  Locker locker;
  // These are plain integers with no protection but the locker. Were two blocks inside together,
  // maxInside could pass 1 or additions to counter could be lost, leaving it short of 8 * 1000 =
  // 8000.
  int inside = 0;
  int maxInside = 0;
  long long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        locker.sync([&] {
          ++inside;
          if (inside > maxInside) maxInside = inside;
          ++counter;
          --inside;
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 8000);
  EXPECT_EQ(maxInside, 1);
}

}  // namespace
}  // namespace kelto
