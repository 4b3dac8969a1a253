/*
 * Checks that the counter hands out values from 1 and wraps at its limit, and that the monitor is
 * reentrant for its holder while excluding other threads.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <thread>
#include <vector>

#include "platform/Sync.h"

using namespace kelto::platform;

TEST(AtomicCounter32, CountsFromOneAndWrapsInsteadOfOverflowing) {
  AtomicCounter32 fresh;
  EXPECT_EQ(fresh.increment(), 1);
  EXPECT_EQ(fresh.increment(), 2);

  AtomicCounter32 nearEnd(INT32_MAX);
  EXPECT_EQ(nearEnd.increment(), INT32_MIN);
}

TEST(RecursiveMonitor, SameThreadMayEnterAgainOthersWait) {
  RecursiveMonitor monitor;
  int inside = 0;
  int maxInside = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        monitor.sync([&] {
          monitor.sync([&] {
            // Plain ints suffice because the monitor guards them; two threads inside together
            // could push maxInside to 2.
            ++inside;
            maxInside = std::max(maxInside, inside);
            --inside;
          });
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(maxInside, 1);
}
