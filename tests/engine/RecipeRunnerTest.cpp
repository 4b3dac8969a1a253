#include "engine/RecipeRunner.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ManualTriggerRunner.h"
#include "engine/CooldownEnforcer.h"
#include "engine/TimeWindowRunner.h"
#include "events/SdkEventRecorder.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/SdkAppContext.h"
#include "kelto/CustomGeofence.h"
#include "kelto/FireTrigger.h"
#include "kelto/UsersActivity.h"
#include "kelto/testing/SimWorld.h"
#include "runtime/SdkComponents.h"
#include "runtime/SdkRunnerContext.h"
#include "runtime/ProcessGraph.h"
#include "support/GraphParts.h"

namespace kelto {
namespace {

using enginetest::ManualTriggerRunner;

// 2026-03-02 16:59:00 UTC.
constexpr Date kBeforeFive = 1772470740.0;

// Counts host calls under a lock, so the count can be read from a different thread than the one
// that delivers the fire.
class CountingDelegate final : public RecipeFiredDelegate {
 public:
  void recipeFired(const std::shared_ptr<RecipeFiredArgs>&) override {
    std::lock_guard<std::mutex> lock(m);
    ++calls;
  }
  int count() {
    std::lock_guard<std::mutex> lock(m);
    return calls;
  }
  std::mutex m;
  int calls = 0;
};

class RecipeRunnerTest : public ::testing::Test {
 protected:
  // The window's hours depend on the local time zone, so it is fixed to UTC for the whole process.
  // The start time is then 16:59, inside a window of 9 to 16 because the end hour counts in full;
  // 120 seconds later it is 17:01 and the window is closed.
  RecipeRunnerTest() : world(startAt(kBeforeFive)) {
    setenv("TZ", "UTC", 1);
    tzset();
    SdkEventRecorder::isTesting = true;
    context = std::make_shared<SdkRunnerContext>("r1", ProcessGraph::shared());
    world.runUntilIdle();
    // Installed only after the context exists and the world has gone idle, so events from setting
    // up do not enter the journal. Writes whose details name a source become "source.tag"; others
    // appear under the description of their event type.
    SdkEventRecorder::setWriteObserverForTesting([this](EventType type, const JsonValue& details) {
      std::lock_guard<std::mutex> lock(m);
      if (details.contains("source")) {
        journal.push_back(details["source"].asString() + "." + details["tag"].asString());
      } else {
        journal.push_back(description(type));
      }
    });
  }
  // Both hooks are global and the observer captures this fixture, so they are removed before the
  // journal and its mutex are destroyed.
  ~RecipeRunnerTest() override {
    SdkEventRecorder::setWriteObserverForTesting(nullptr);
    SdkAppContext::setGetCurrentDate(nullptr);
  }
  // Static because it is called while the first member is still being initialised.
  static platform::SimWorld::Options startAt(Date start) {
    platform::SimWorld::Options options;
    options.start = start;
    return options;
  }

  std::shared_ptr<Recipe> recipe(std::shared_ptr<Trigger> trigger = nullptr) {
    if (!trigger) {
      trigger = FireTrigger::whenEntersGeofences({std::make_shared<CustomGeofence>(52.52, 13.405, 100.0, "g1")});
    }
    return std::make_shared<Recipe>("r1", trigger, TimeWindow::create(9, 16),
                                    Cooldown::create(5, CooldownTimeUnit::Minutes));
  }
  void onQueue(const std::function<void()>& block) {
    DefaultOperationDispatcher::dispatch<void>(block);
    ASSERT_TRUE(world.runUntilIdle());
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m);
    return std::exchange(journal, {});
  }
  static std::shared_ptr<TriggerRunnerFireArgs> fire(bool satisfied) {
    return std::make_shared<TriggerRunnerFireArgs>(
        kBeforeFive, std::vector<std::shared_ptr<TriggerFiredInternalArgs>>{}, ConfidenceLevel::Medium, satisfied);
  }

  platform::SimWorld world;
  std::shared_ptr<SdkRunnerContext> context;
  std::mutex m;
  std::vector<std::string> journal;
};

TEST_F(RecipeRunnerTest, OnlyASatisfiedFireInsideTheWindowStampsRecordsAndCallsTheHost) {
  const struct {
    const char* name;
    bool satisfied;
    Date clock;  // the library's clock at the fire; the window is 9 to 16
    std::vector<std::string> journal;
    int delegateCalls;
  } cases[] = {
      {"satisfied, inside",
       true,
       kBeforeFive,
       {"CooldownEnforcer.savedTime", "CooldownFinished", "RecipeRunner.stopInternal", "RecipeFired"},
       1},
      {"not satisfied", false, kBeforeFive, {}, 0},
      {"satisfied, but the window closed since the last look",
       true,
       kBeforeFive + 120.0,
       {"TimeWindowChange", "RecipeRunner.stopInternal"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto trigger = std::make_shared<ManualTriggerRunner>();
    auto runner = std::make_shared<RecipeRunner>(recipe(), trigger, kelto::testing::processEventRecorder());
    auto host = std::make_shared<CountingDelegate>();
    onQueue([&] { EXPECT_TRUE(runner->start(host, context)); });
    ASSERT_EQ(trigger->starts, 1);
    EXPECT_EQ(trigger->store(), runner->stateManager());
    take();
    SdkAppContext::setGetCurrentDate([at = c.clock] { return at; });
    onQueue([&] { trigger->fire(fire(c.satisfied)); });
    SdkAppContext::setGetCurrentDate(nullptr);
    std::vector<std::string> seen;
    for (auto& line : take()) {
      // The fire's wake lock changes the location manager's accuracy; not this runner's business.
      if (line != "LocationAccuracyChange") seen.push_back(line);
    }
    EXPECT_EQ(seen, c.journal);
    EXPECT_EQ(host->count(), c.delegateCalls);
    onQueue([&] { runner->stop(); });
    world.advance(11.0);
  }
}

TEST_F(RecipeRunnerTest, StartWithoutATriggerRunnerDoesNothingAndASecondStartKeepsTheFirstDelegate) {
  auto none = std::make_shared<RecipeRunner>(recipe(), nullptr, kelto::testing::processEventRecorder());
  onQueue([&] {
    EXPECT_FALSE(none->start(std::make_shared<CountingDelegate>(), context));
    EXPECT_FALSE(none->start(std::make_shared<CountingDelegate>(), context));
  });
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(none->getDelegate(), nullptr);
  EXPECT_EQ(none->triggerDetails()["triggerRunner"].asString(), "nil");

  auto trigger = std::make_shared<ManualTriggerRunner>();
  auto runner = std::make_shared<RecipeRunner>(recipe(), trigger, kelto::testing::processEventRecorder());
  auto first = std::make_shared<CountingDelegate>();
  onQueue([&] {
    EXPECT_TRUE(runner->start(first, context));
    EXPECT_TRUE(runner->start(std::make_shared<CountingDelegate>(), context));
  });
  EXPECT_EQ(take(),
            (std::vector<std::string>{"RecipeRunner.start", "RecipeRunner.startInternal", "RecipeRunner.start"}));
  EXPECT_EQ(trigger->starts, 1);
  EXPECT_EQ(runner->getDelegate(), first);
  onQueue([&] { runner->stop(); });
  EXPECT_EQ(runner->getDelegate(), nullptr);
  EXPECT_EQ(trigger->stops, 1);
}

// No trigger runner is passed in, so the recipe runner builds its own from the trigger. The
// condition wraps the geofence runner, and the detail shows the wrapper on the outside.
TEST_F(RecipeRunnerTest, TheTriggerRunnerDetailNamesTheOutermostCondition) {
  auto trigger = FireTrigger::whenEntersGeofences({std::make_shared<CustomGeofence>(52.52, 13.405, 100.0, "g1")},
                                                  {UsersActivity::arrivedBy(ActivityType::Walking)});
  auto runner = std::make_shared<RecipeRunner>(recipe(trigger), kelto::testing::processEventRecorder());
  EXPECT_EQ(runner->triggerDetails()["triggerRunner"].asString(), "TriggerRunnerConditionWrapper:ActivityCondition");
  EXPECT_EQ(runner->triggerDetails()["name"].asString(), "r1");
}

// The gates' change records carry the runner's details, whether or not the runner was started with
// a context: a runner that replaces one of the same name finds the inherited cooldown running and,
// started after an hour edge, the window closed since it was built.
TEST_F(RecipeRunnerTest, GateChangesAtStartRecordTheRunnersDetailsWithOrWithoutAContext) {
  const std::string expectedDetails =
      R"({"name":"r1","recipe":{"cooldownFrequency":60,"cooldownOncePer":5,"geofences":"g1","numGeofences":"1",)"
      R"("recipeName":"r1","transition":"Enter","triggerType":"CustomGeofenceTrigger","twEnd":16,"twStart":9},)"
      R"("triggerRunner":"ManualRunner"})";
  for (const bool withContext : {true, false}) {
    SCOPED_TRACE(withContext ? "with a context" : "without a context");
    // A satisfied fire stamps the cooldown, kept for the runner that replaces this one.
    auto trigger = std::make_shared<ManualTriggerRunner>();
    auto first = std::make_shared<RecipeRunner>(recipe(), trigger, kelto::testing::processEventRecorder());
    onQueue([&] { EXPECT_TRUE(first->start(std::make_shared<CountingDelegate>(), context)); });
    onQueue([&] { trigger->fire(fire(true)); });
    onQueue([&] { first->stopKeepingPersistedState(); });

    auto replacement = std::make_shared<RecipeRunner>(recipe(), std::make_shared<ManualTriggerRunner>(),
                                                      kelto::testing::processEventRecorder());
    std::vector<std::string> records;
    SdkEventRecorder::setWriteObserverForTesting([&](EventType type, const JsonValue& details) {
      if (type != EventType::TimeWindowChange && type != EventType::CooldownFinished) return;
      std::lock_guard<std::mutex> lock(m);
      records.push_back(description(type) + " " + details.write().text.value_or("?"));
    });
    SdkAppContext::setGetCurrentDate([] { return kBeforeFive + 120.0; });
    onQueue([&] {
      EXPECT_TRUE(replacement->start(std::make_shared<CountingDelegate>(), withContext ? context : nullptr));
    });
    SdkAppContext::setGetCurrentDate(nullptr);
    SdkEventRecorder::setWriteObserverForTesting(nullptr);
    EXPECT_EQ(records,
              (std::vector<std::string>{"TimeWindowChange " + expectedDetails, "CooldownFinished " + expectedDetails}));
    onQueue([&] { replacement->stop(); });
    world.advance(11.0);
  }
}

}  // namespace
}  // namespace kelto
