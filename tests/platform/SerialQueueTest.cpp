/*
 * Checks the ordering and threading promises of the two work queues. SerialQueue runs its blocks
 * one at a time in posting order; sync waits for a result, and atEndOfCurrentBlock adds work
 * between two blocks. OperationQueue takes a limit on how many operations run at once. The tests
 * let blocks append to plain containers and read these only after a sync, a future or
 * WorkTracker::waitIdle has shown that the work is over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/SerialQueue.h"

using namespace kelto;
using namespace kelto::platform;

TEST(SerialQueue, KeepsEachProducersOrderAndRunsOneBlockAtATime) {
  SerialQueue queue("brisko:Test");
  constexpr int kProducers = 8;
  constexpr int kBlocks = 2000;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::map<int, std::vector<int>> seen;  // only touched on the queue

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kBlocks; ++i) {
        queue.async([&, p, i] {
          // fetch_add returns the count before the addition, so anything but 0 means another block
          // was still between its two counter updates.
          if (running.fetch_add(1) != 0) overlapped = true;
          seen[p].push_back(i);
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  // With the producers joined, all 16000 blocks are already posted, so this one runs last. Its
  // return is what allows the map to be read here without a lock.
  queue.sync([] {});

  EXPECT_FALSE(overlapped);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kBlocks));
    for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(seen[p][i], i);
  }
}

TEST(SerialQueue, SyncReturnsTheBlocksValueAndEmptyOptionals) {
  SerialQueue queue("brisko:Test");
  EXPECT_EQ(queue.sync([] { return 42; }), 42);
  // An empty optional is the block's own result and has to come back as such, not as a sign that
  // sync failed.
  EXPECT_EQ(queue.sync([] { return std::optional<int>(); }), std::nullopt);
  EXPECT_EQ(queue.sync([] { return std::optional<std::string>("x"); }), std::optional<std::string>("x"));
  bool ranOnQueue = queue.sync([&] { return queue.isCurrent(); });
  EXPECT_TRUE(ranOnQueue);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, SyncFromItsOwnQueueRunsInlineInsteadOfDeadlocking) {
  SerialQueue queue("brisko:Test");
  std::vector<int> order;
  int inner = queue.sync([&] {
    order.push_back(1);
    // The outer block occupies the queue until it returns, so waiting for a queued inner block
    // would never end. Running it in place gives the order 1, 2, 3.
    int v = queue.sync([&] {
      order.push_back(2);
      return 7;
    });
    order.push_back(3);
    return v;
  });
  EXPECT_EQ(inner, 7);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, SyncWaitsForBlocksPostedBeforeIt) {
  SerialQueue queue("brisko:Test");
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) queue.async([&, i] { order.push_back(i); });
  size_t size = queue.sync([&] { return order.size(); });
  EXPECT_EQ(size, 100u);
}

// What a block leaves for its end runs after it and before the next block, in the order left,
// including what those leave in turn; off the queue nothing is kept.
TEST(SerialQueue, WhatABlockLeavesForItsEndRunsBeforeTheNextBlock) {
  SerialQueue queue("brisko:Test");
  std::vector<std::string> order;
  // The refused closure must not run later either: its text is missing from the expected order
  // below.
  EXPECT_FALSE(SerialQueue::atEndOfCurrentBlock([&] { order.push_back("off the queue"); }));
  queue.async([&] {
    EXPECT_TRUE(SerialQueue::atEndOfCurrentBlock([&] {
      order.push_back("first end");
      // Left while "second end" is already waiting, so it goes behind that one but still ahead of
      // the next block.
      EXPECT_TRUE(SerialQueue::atEndOfCurrentBlock([&] { order.push_back("left by the first end"); }));
    }));
    EXPECT_TRUE(SerialQueue::atEndOfCurrentBlock([&] { order.push_back("second end"); }));
    order.push_back("block");
  });
  queue.async([&] { order.push_back("next block"); });
  queue.sync([] { return 0; });
  EXPECT_EQ(order,
            (std::vector<std::string>{"block", "first end", "second end", "left by the first end", "next block"}));
}

// A block may drop the last owner of its own queue. The worker cannot join itself: it runs what
// was still queued, then ends without touching the queue (the sanitizer build catches a touch).
TEST(SerialQueue, AQueueDestroyedByItsOwnBlockRunsWhatWaitedAndLetsItsWorkerEnd) {
  // Held by a raw pointer because the first block deletes the queue itself.
  auto* queue = new SerialQueue("brisko:Test");
  std::promise<void> posted;
  std::promise<std::vector<std::string>> done;
  auto seen = std::make_shared<std::vector<std::string>>();  // only touched on the worker
  queue->async([&, seen] {
    // Holds the deletion back until both later blocks are posted; otherwise the test thread could
    // call async on a destroyed queue.
    posted.get_future().wait();
    delete queue;
    seen->push_back(SerialQueue::current() == nullptr ? "destroyed, none current" : "destroyed, still current");
  });
  queue->async([seen] { seen->push_back("queued behind"); });
  queue->async([seen, &done] { done.set_value(*seen); });
  posted.set_value();
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(result.get(), (std::vector<std::string>{"destroyed, none current", "queued behind"}));
  // The result is set from inside the last block, so the worker may still be finishing when it
  // arrives.
  ASSERT_TRUE(WorkTracker::waitIdle(30));
}

TEST(OperationQueue, OneAtATimeQueueIsSerialAndFifo) {
  OperationQueue queue("brisko:HttpDataFileSender", 1);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> order;
  std::mutex m;
  for (int i = 0; i < 500; ++i) {
    queue.addOperation([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      {
        // Keeps the vector intact even if operations did overlap, so such a failure shows in the
        // flag and not as a data race.
        std::lock_guard<std::mutex> lock(m);
        order.push_back(i);
      }
      running.fetch_sub(1);
    });
  }
  ASSERT_TRUE(WorkTracker::waitIdle(30));
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
}

TEST(OperationQueue, SeveralAtOnceWhenAllowed) {
  OperationQueue queue("brisko:ActivityManager", 3);
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  for (int i = 0; i < 3; ++i) {
    queue.addOperation([&] {
      // The wait below releases this mutex, which lets the other operations in to raise the count.
      // With only two slots the count would stop at 2, both would wait forever and waitIdle would
      // not succeed.
      std::unique_lock<std::mutex> lock(m);
      ++arrived;
      cv.notify_all();
      // Each operation waits for the other two: only possible when three run at once.
      cv.wait(lock, [&] { return arrived == 3; });
    });
  }
  ASSERT_TRUE(WorkTracker::waitIdle(30));
  EXPECT_EQ(arrived, 3);
}
