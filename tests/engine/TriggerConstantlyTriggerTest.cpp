#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ConditionsTestSupport.h"
#include "engine/MockTriggerRunnerBase.h"
#include "engine/TriggerConstantlyTrigger.h"
#include "engine/TriggerConstantlyTriggerRunner.h"
#include "foundation/SdkAppContext.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/LocationReading.h"

using namespace kelto;
using namespace kelto::conditionstest;

namespace {

// The two runners are compared as pointers, so a trigger that handed out one shared runner would
// fail. A new runner is stopped until someone starts it.
TEST(TriggerConstantlyTriggerTest, DescribesItselfAndMakesANewRunnerEachTime) {
  TriggerConstantlyTrigger trigger;
  EXPECT_EQ(trigger.details(), JsonValue::object({{"type", "TriggerConstantlyTrigger"}}));
  EXPECT_EQ(trigger.transitionType(), TransitionType::Enter);
  EXPECT_EQ(trigger.type(), TriggerType::Poi);
  auto first = trigger.createTriggerRunner();
  auto second = trigger.createTriggerRunner();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->desc(), "TriggerConstantlyTriggerRunner");
  EXPECT_EQ(first->state(), TriggerRunnerState::Stopped);
}

class TriggerConstantlyTriggerRunnerTest : public EngineFixture {
 protected:
  void start(FireLog& log) {
    onQueue([&] { runner->start(log.callback(), context, nullptr); });
  }

  std::shared_ptr<TriggerConstantlyTriggerRunner> runner = std::make_shared<TriggerConstantlyTriggerRunner>();
  FireLog fires;
};

TEST_F(TriggerConstantlyTriggerRunnerTest, EveryReadingFiresOnceWhileStarted) {
  // Fixes the clock so that the timestamp of each fire can be compared exactly.
  SdkAppContext::setGetCurrentDate([] { return 5000.0; });
  start(fires);
  EXPECT_EQ(runner->state(), TriggerRunnerState::Started);
  EXPECT_EQ(locationManager()->requestCount(), 1u);
  EXPECT_EQ(locationManager()->currentAccuracy(), LocationAccuracy::best);
  // Three readings at different latitudes, 10, 11 and 12, must give three fires: nothing is merged
  // or held back.
  for (int i = 0; i < 3; ++i) injectReading(10.0 + i, 20.0);
  const auto all = fires.fires();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& fire : all) {
    EXPECT_TRUE(fire->triggersSatisfied());
    EXPECT_EQ(fire->confidenceLevel(), ConfidenceLevel::Medium);
    EXPECT_EQ(fire->timestamp(), 5000.0);
    ASSERT_EQ(fire->triggersFired().size(), 1u);
    EXPECT_TRUE(fire->triggersFired()[0]->places().empty());
    EXPECT_EQ(fire->triggersFired()[0]->confidenceLevel(), ConfidenceLevel::Medium);
  }
  EXPECT_TRUE(fires.allOnLibraryQueue());
  // The runner reports through its callback only and writes no trigger-fired event of its own.
  EXPECT_TRUE(detailsOf(EventType::TriggerFired).empty());
}

TEST_F(TriggerConstantlyTriggerRunnerTest, StartStopAndStartAgain) {
  start(fires);
  FireLog ignored;
  start(ignored);  // changes nothing: no second request, the first callback stays
  EXPECT_EQ(locationManager()->requestCount(), 1u);
  injectReading(10.0, 20.0);
  EXPECT_EQ(fires.fires().size(), 1u);
  EXPECT_TRUE(ignored.fires().empty());

  onQueue([&] { runner->stop(); });
  EXPECT_EQ(runner->state(), TriggerRunnerState::Stopped);
  // Stopping withdraws the only request, and with none left the manager stops running as well.
  EXPECT_EQ(locationManager()->requestCount(), 0u);
  EXPECT_FALSE(locationManager()->isRunning());
  // A reading that was already on its way when the runner stopped fires nothing.
  auto late = std::make_shared<LocationReading>(1.0, 2.0, world.now(), 5.0, 5.0, 0.0, -1.0, -1.0, false);
  // Calls the handler directly because the manager, having no request left, is no longer the way
  // to get a reading to the runner.
  onQueue([&] { runner->onLocationChanged(std::make_shared<LocationChangedArgs>(late)); });
  EXPECT_EQ(fires.fires().size(), 1u);

  FireLog again;
  // After a stop, a new start takes its own callback: the next reading goes to the new log, and
  // the old one stays at 1.
  start(again);
  EXPECT_EQ(locationManager()->requestCount(), 1u);
  injectReading(11.0, 20.0);
  EXPECT_EQ(fires.fires().size(), 1u);
  EXPECT_EQ(again.fires().size(), 1u);
}

TEST_F(TriggerConstantlyTriggerRunnerTest, TheHeldCallbackDecidesAFireNotTheState) {
  auto reading = std::make_shared<LocationReading>(1.0, 2.0, world.now(), 5.0, 5.0, 0.0, -1.0, -1.0, false);
  onQueue([&] {
    // Sets the callback without starting, so no request exists and the state is still stopped, yet
    // the reading fires. A guard based on the state would break this.
    runner->setTriggerFiredDelegate(fires.callback());
    runner->onLocationChanged(std::make_shared<LocationChangedArgs>(reading));
  });
  EXPECT_EQ(runner->state(), TriggerRunnerState::Stopped);
  EXPECT_EQ(fires.fires().size(), 1u);

  // Start takes the context's manager; stop withdraws the request from the one held then.
  FireLog started;
  start(started);
  EXPECT_EQ(runner->locationManager(), locationManager());
  EXPECT_EQ(locationManager()->requestCount(), 1u);
  onQueue([&] { runner->stop(); });
  EXPECT_EQ(locationManager()->requestCount(), 0u);
  // Stop clears the callback, and that is what silences late readings, since the state is not what
  // decides a fire.
  EXPECT_FALSE(runner->triggerFiredDelegate().has_value());
}

// Here a second start replaces the closure, so the call reaches the second counter and the first
// stays at 0. The constant runner above keeps its first callback instead. Null is accepted for
// both the context and the store.
TEST(MockTriggerRunnerBaseTest, HoldsTheClosureFromStartToStop) {
  MockTriggerRunnerBase runner;
  EXPECT_EQ(runner.desc(), "Mock trigger runner base");
  EXPECT_EQ(runner.state(), TriggerRunnerState::Stopped);
  EXPECT_FALSE(runner.triggerFiredDelegate().has_value());
  int first = 0;
  int second = 0;
  runner.start([&](const std::shared_ptr<TriggerRunnerFireArgs>&) { ++first; }, nullptr, nullptr);
  runner.start([&](const std::shared_ptr<TriggerRunnerFireArgs>&) { ++second; }, nullptr, nullptr);
  EXPECT_EQ(runner.state(), TriggerRunnerState::Started);
  // Checked with a fatal assertion because the next line dereferences the optional, which is
  // undefined when it is empty.
  ASSERT_TRUE(runner.triggerFiredDelegate().has_value());
  (*runner.triggerFiredDelegate())(nullptr);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  runner.stop();
  EXPECT_EQ(runner.state(), TriggerRunnerState::Stopped);
  EXPECT_FALSE(runner.triggerFiredDelegate().has_value());
}

}  // namespace
