/*
 * Checks that KELTO_ASSERT_ON_QUEUE passes inside a block the queue runs and, where the checks are
 * built in, ends the process elsewhere with the queue's name.
 */
#include "platform/QueueCheck.h"

#include <gtest/gtest.h>

#include "platform/SerialQueue.h"

namespace kelto::platform {
namespace {

TEST(QueueCheck, PassesOnTheQueue) {
  SerialQueue queue("brisko:QueueCheck");
  bool ran = queue.sync([&] {
    KELTO_ASSERT_ON_QUEUE(queue);
    return true;
  });
  EXPECT_TRUE(ran);
}

#if defined(KELTO_QUEUE_CHECKS) && KELTO_QUEUE_CHECKS
TEST(QueueCheckDeathTest, StopsTheProcessOffTheQueueNamingIt) {
  // Runs the death test in a freshly started process, since a plain fork carries over only the
  // calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SerialQueue queue("brisko:QueueCheck");
  EXPECT_DEATH(KELTO_ASSERT_ON_QUEUE(queue), "runs off the queue 'brisko:QueueCheck'");
}
#else
TEST(QueueCheck, CostsNothingWhenTheChecksAreOff) {
  SerialQueue queue("brisko:QueueCheck");
  KELTO_ASSERT_ON_QUEUE(queue);  // off the queue, and nothing happens
  SUCCEED();
}
#endif

}  // namespace
}  // namespace kelto::platform
