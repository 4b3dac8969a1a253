/*
 * Queries a simulated motion backend and checks its three kinds of answer: the samples that fall
 * in a span, a scripted error, or an empty list. A test scripts the backend, calls ask, drains the
 * world and only then looks at the answers its callbacks have stored.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/Sensors.h"
#include "platform/SerialQueue.h"
#include "kelto/testing/SimWorld.h"

using namespace kelto;
using namespace kelto::platform;

namespace {

struct Answer {
  std::optional<std::vector<MotionActivitySample>> samples;
  std::optional<SensorError> error;
  bool onNamedQueue = false;
};

class SimulatedMotionTest : public ::testing::Test {
 protected:
  SimWorld world;
  OperationQueue queue{"brisko:ActivityManager", 4};
  // Guards answers while callbacks append on the queue. Tests read the vector without it, which is
  // sound only after runUntilIdle has returned.
  std::mutex m;
  std::vector<Answer> answers;

  // Returns before the answer is there. Whether the named queue is current is noted inside the
  // callback, since it could not be told afterwards.
  void ask(Date from, Date to) {
    motionPlatform().query(
        from, to, [this](std::function<void()> f) { queue.addOperation(std::move(f)); },
        [this](std::optional<std::vector<MotionActivitySample>> samples, std::optional<SensorError> error) {
          std::lock_guard<std::mutex> lock(m);
          answers.push_back({std::move(samples), std::move(error), queue.isCurrent()});
        });
  }
};

// Walking and stationary are kept opposite, and context serves as the label that identifies a
// sample in an answer.
MotionActivitySample sample(std::optional<Date> start, bool walking, std::string context = {}) {
  MotionActivitySample s;
  s.confidence = MotionActivityConfidence::Medium;
  s.startDate = start;
  s.walking = walking;
  s.stationary = !walking;
  s.context = std::move(context);
  return s;
}

TEST_F(SimulatedMotionTest, AnswersTheScriptedSamplesOfTheSpanInScriptOrderOnTheNamedQueue) {
  const Date t = world.now();
  // Out of date order on purpose: the answer keeps the order the platform was given.
  world.motion().setHistory({sample(t - 100, true, "a"), sample(t - 3000, false, "too early"),
                             sample(t - 1800, false, "b"), sample(std::nullopt, true, "no start"),
                             sample(t + 1, true, "too late"), sample(t, false, "c")});
  // Both ends of the span count: "b" at t - 1800 and "c" at t are included, while t - 3000 and t +
  // 1 are not. A sample without a start date is kept.
  ask(t - 1800, t);
  ASSERT_TRUE(world.runUntilIdle());

  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].onNamedQueue);
  EXPECT_FALSE(answers[0].error);
  ASSERT_TRUE(answers[0].samples);
  std::vector<std::string> contexts;
  for (const auto& s : *answers[0].samples) contexts.push_back(s.context);
  EXPECT_EQ(contexts, (std::vector<std::string>{"a", "b", "no start", "c"}));
  EXPECT_EQ(answers[0].samples->front().confidence, MotionActivityConfidence::Medium);
  EXPECT_EQ(world.motion().queries(), (std::vector<SimulatedMotion::Query>{{t - 1800, t}}));
}

TEST_F(SimulatedMotionTest, AScriptedErrorAnswersNoListUntilItIsCleared) {
  const Date t = world.now();
  world.motion().setHistory({sample(t, true)});
  world.motion().setError(SensorError{"motion", 3, "not authorised"});
  ask(t, t);
  // The first query must be answered before the error is cleared.
  ASSERT_TRUE(world.runUntilIdle());
  world.motion().setError(std::nullopt);
  // A span of zero length still finds the sample at t, because both ends are inclusive.
  ask(t, t);
  ASSERT_TRUE(world.runUntilIdle());

  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[0].samples);
  ASSERT_TRUE(answers[0].error);
  EXPECT_EQ(answers[0].error->description, "not authorised");
  EXPECT_TRUE(answers[0].onNamedQueue);
  ASSERT_TRUE(answers[1].samples);
  EXPECT_EQ(answers[1].samples->size(), 1u);
  EXPECT_FALSE(answers[1].error);
}

TEST_F(SimulatedMotionTest, AnEmptyHistoryAnswersAnEmptyListNotAnError) {
  ask(0, world.now());
  ASSERT_TRUE(world.runUntilIdle());
  ASSERT_EQ(answers.size(), 1u);
  // The list is present but empty; a missing list goes with an error.
  ASSERT_TRUE(answers[0].samples);
  EXPECT_TRUE(answers[0].samples->empty());
  EXPECT_FALSE(answers[0].error);
}

}  // namespace
