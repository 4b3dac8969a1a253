// The two gates of a recipe: the daily hour window and the cooldown.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "engine/CooldownEnforcer.h"
#include "engine/HourEdges.h"
#include "engine/TimeWindowRunner.h"
#include "events/SdkEventRecorder.h"
#include "foundation/Extensions.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/SdkAppContext.h"
#include "kelto/testing/SimWorld.h"
#include "platform/Clock.h"
#include "runtime/SdkComponents.h"
#include "runtime/SdkRunnerContext.h"
#include "scheduling/IEasyScheduler.h"
#include "scheduling/OneTimeAlarm.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/LocationReading.h"
#include "state/RecipeStateManager.h"
#include "support/LogText.h"
#include "runtime/ProcessGraph.h"

namespace kelto {
namespace {

// 2026-03-02 00:00:00 UTC.
constexpr Date kMidnight = 1772409600.0;
// Builds a UTC moment by plain addition, with no range check: at(8, 59, 59) is kMidnight + 32399.
// It matches the local hour only while the zone is UTC.
constexpr Date at(int hour, int minute, int second = 0) { return kMidnight + hour * 3600.0 + minute * 60.0 + second; }

// Changes the zone for the whole process. The 1 overwrites a TZ already set, and tzset() makes the
// C library read the variable again. A test may end in another zone, so the fixture sets UTC
// before each one.
void useZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

// Tests here move time in one of two ways: clockAt() pins the date the SDK reads, while
// world.advance() and advanceTo() move the simulated world so that alarms ring. No test mixes the
// two.
class GatesTest : public ::testing::Test {
 protected:
  GatesTest() {
    useZone("UTC");
    // Static, so it applies to the whole process and not just to this fixture's objects.
    SdkEventRecorder::isTesting = true;
    context = std::make_shared<SdkRunnerContext>("r1", ProcessGraph::shared());
    // Runs what the construction queued, so that it does not mix with the work or the callback
    // counts of the test.
    world.runUntilIdle();
  }
  // The date override is static and would otherwise outlive the test and freeze the clock for the
  // next one.
  ~GatesTest() override { SdkAppContext::setGetCurrentDate(nullptr); }
  void clockAt(Date date) {
    // The date is captured by value, so the SDK reads this same moment until the next clockAt()
    // call or the destructor.
    SdkAppContext::setGetCurrentDate([date] { return date; });
  }
  void onQueue(const std::function<void()>& block) {
    // Runs the block through the dispatcher and then drains the world, so work the block queued is
    // done on return and the test can check it at once. The assertion in here leaves only this
    // helper: the calling test goes on after a failure.
    DefaultOperationDispatcher::dispatch<void>(block);
    ASSERT_TRUE(world.runUntilIdle());
  }

  // Declared before the context, so the world is there when the context is built and is destroyed
  // after it.
  platform::SimWorld world;
  std::shared_ptr<SdkRunnerContext> context;
};

TEST_F(GatesTest, AWindowCoversWholeHoursWithBothEndsInclusive) {
  // The end hour counts up to its last second: 9-17 holds 17:59:59 but not 18:00. When from is
  // greater than to, the window runs over midnight, so 22-6 holds 23:30, 5:10 and 6:59 but not
  // 7:00 or noon. Equal ends mean that one hour, not the whole day: 8-8 holds 8:59 and ends at
  // 9:00.
  const struct {
    int from;
    int to;
    Date when;
    bool inside;
  } cases[] = {
      {9, 17, at(8, 59, 59), false}, {9, 17, at(9, 0), true},  {9, 17, at(17, 59, 59), true}, {9, 17, at(18, 0), false},
      {22, 6, at(23, 30), true},     {22, 6, at(5, 10), true}, {22, 6, at(12, 0), false},     {22, 6, at(6, 59), true},
      {22, 6, at(7, 0), false},      {8, 8, at(8, 0), true},   {8, 8, at(8, 59), true},       {8, 8, at(9, 0), false},
      {23, 0, at(0, 59), true},      {23, 0, at(1, 0), false}, {0, 23, at(13, 0), true},
  };
  for (const auto& c : cases) {
    // The trace gives the moment as seconds after midnight, so 9:00 shows as 32400.
    SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to) + " at " +
                 std::to_string(static_cast<long long>(c.when - kMidnight)));
    clockAt(c.when);
    EXPECT_EQ(TimeWindowRunner::evaluateIsWithinTime(*TimeWindow::create(c.from, c.to)), c.inside);
  }
}

TEST_F(GatesTest, TheNextHourEdgeIsLocal) {
  EXPECT_EQ(TimeWindowRunner::nextHourEdge(at(8, 59, 30)), at(9, 0));
  // The edge is strictly later than the given moment. If 9:00 gave 9:00 back, an alarm set for the
  // next edge while ringing at this one would be due again at once.
  EXPECT_EQ(TimeWindowRunner::nextHourEdge(at(9, 0)), at(10, 0));
  // Half an hour off UTC: the local hours turn at half past the UTC ones.
  useZone("Asia/Kolkata");
  // Kolkata is 5:30 ahead of UTC: 8:59:30 UTC is 14:29:30 there, and the next local hour, 15:00,
  // is 9:30 UTC.
  EXPECT_EQ(TimeWindowRunner::nextHourEdge(at(8, 59, 30)), at(9, 30));
  EXPECT_EQ(TimeWindowRunner::nextHourEdge(at(9, 30)), at(10, 30));
}

TEST_F(GatesTest, TheWindowReportsEachChangeOnceWhicheverWayItIsNoticed) {
  clockAt(at(8, 59));
  auto runner = std::make_shared<TimeWindowRunner>(TimeWindow::create(9, 17));
  int changes = 0;
  // 8:59 lies outside 9-17. Starting there only sets the state that later checks are compared
  // with, so no change is reported.
  onQueue([&] { runner->start(context, [&] { ++changes; }); });
  EXPECT_EQ(changes, 0);
  clockAt(at(9, 10));
  // Three checks notice the same step into the window, two by asking and one through a location
  // event. Only the first may report it. The location event carries null here, so the check cannot
  // depend on the reading's contents.
  onQueue([&] {
    EXPECT_TRUE(runner->isWithinTimeWindow());
    EXPECT_TRUE(runner->isWithinTimeWindow());
    runner->onLocationChanged(nullptr);
  });
  EXPECT_EQ(changes, 1);
  onQueue([&] { runner->stop(); });
  clockAt(at(18, 0));
  // A stopped runner still answers correctly for 18:00; it just no longer calls its owner.
  onQueue([&] { EXPECT_FALSE(runner->isWithinTimeWindow()); });
  EXPECT_EQ(changes, 1);  // stopped: the owner hears nothing more
}

// The window runners started over one graph's contexts share one alarm at the next hour edge,
// whichever recipe they belong to; a context over other hour edges arms its own.
TEST_F(GatesTest, RunnersOverOneGraphShareOneHourEdgeAlarmAndOtherEdgesArmTheirOwn) {
  const auto scheduler = context->scheduler();
  // The scheduler may already hold other callbacks, so the test compares differences from this
  // count and not totals.
  const std::size_t before = scheduler->numCallbacks();
  const ProcessGraph& graph = ProcessGraph::shared();
  // The first two contexts are built from the same graph and so share its hour edges. The third
  // uses the same components and recorder but gets an HourEdges of its own, which is the only
  // thing that sets it apart for the alarm count.
  const std::shared_ptr<SdkRunnerContext> contexts[] = {
      context, std::make_shared<SdkRunnerContext>("r2", graph),
      std::make_shared<SdkRunnerContext>("r3", graph.components(), graph.eventRecorder(),
                                         std::make_shared<HourEdges>())};
  // A window of the current hour only: the next edge closes it.
  const int hour = platform::localHour(world.now());
  std::vector<std::shared_ptr<TimeWindowRunner>> runners;
  std::vector<int> changes(3, 0);
  for (int i = 0; i < 3; ++i) runners.push_back(std::make_shared<TimeWindowRunner>(TimeWindow::create(hour, hour)));
  // The second runner joins the alarm of the first, so the count stays at 1. The third has other
  // edges and brings it to 2.
  const struct {
    int started;  // runners 0 .. started-1 are started
    std::size_t alarms;
  } steps[] = {{1, 1}, {2, 1}, {3, 2}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.started);
    onQueue([&] {
      const int i = step.started - 1;
      // Both captures matter: i is copied because it ends with this block, while changes is the
      // test's own vector and is written when the alarm rings later.
      runners[i]->start(contexts[i], [&changes, i] { ++changes[i]; });
    });
    EXPECT_EQ(scheduler->numCallbacks() - before, step.alarms);
  }
  // Reaching the edge rings both alarms. Each runner must hear it once, including the two that
  // share an alarm.
  world.advanceTo(TimeWindowRunner::nextHourEdge(world.now()));
  EXPECT_EQ(changes, std::vector<int>(3, 1));
  EXPECT_EQ(scheduler->numCallbacks() - before, 2u) << "each set of edges arms again for the next one";
  onQueue([&] {
    for (const auto& runner : runners) runner->stop();
  });
  // Once the last runner over a set of edges has stopped, its alarm is cancelled too, so nothing
  // stays scheduled.
  EXPECT_EQ(scheduler->numCallbacks(), before);
}

// The hour is looked up once per reading and shared by every runner that hears it: each new
// reading must still see the clock and the zone as they are then.
TEST_F(GatesTest, EachReadingShowsTheHourAndZoneOfItsOwnMomentToEveryRunner) {
  clockAt(at(8, 59));
  std::vector<std::shared_ptr<TimeWindowRunner>> runners;
  std::vector<int> changes(3, 0);
  for (int i = 0; i < 3; ++i) runners.push_back(std::make_shared<TimeWindowRunner>(TimeWindow::create(9, 9)));
  onQueue([&] {
    for (int i = 0; i < 3; ++i) runners[i]->start(context, [&changes, i] { ++changes[i]; });
  });
  // The coordinates play no part here. What matters is that each call makes a new object, since
  // the hour belongs to one reading.
  auto reading = [] {
    return std::make_shared<LocationChangedArgs>(
        std::make_shared<LocationReading>(52.5, 13.4, 0.0, 5.0, 5.0, 0.0, 0.0, 0.0, false));
  };
  // The three steps at 9:10 differ only in the zone, so an hour remembered by date alone would
  // fail them. The counts add up: in at 9:00, out in Kolkata, in again in UTC, out at 10:00, which
  // makes 4.
  const struct {
    Date when;
    const char* zone;
    int changes;  // seen by every runner so far
  } steps[] = {
      {at(8, 59, 59), "UTC", 0}, {at(9, 0), "UTC", 1},
      {at(9, 10), "UTC", 1},     {at(9, 10), "Asia/Kolkata", 2},  // 14:40 there: outside
      {at(9, 10), "UTC", 3},     {at(10, 0), "UTC", 4},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.zone) + " " + std::to_string(static_cast<long long>(step.when - kMidnight)));
    clockAt(step.when);
    useZone(step.zone);
    onQueue([&] {
      // One object goes to all three runners, which is how they share a lookup. Reusing it in the
      // next step would keep the earlier hour and test nothing new.
      const auto args = reading();
      for (const auto& runner : runners) runner->onLocationChanged(args);
    });
    EXPECT_EQ(changes, std::vector<int>(3, step.changes));
  }
  onQueue([&] {
    for (const auto& runner : runners) runner->stop();
  });
}

TEST_F(GatesTest, ACooldownBlocksForExactlyItsPeriodAndStopErasesTheStoredTime) {
  auto store = std::make_shared<RecipeStateManager>("r1");
  auto enforcer = std::make_shared<CooldownEnforcer>(store, Cooldown::create(5, CooldownTimeUnit::Minutes));
  int changes = 0;
  clockAt(at(10, 0));
  onQueue([&] {
    // Nothing is stored yet, so the start finds no block and reports nothing. The single change
    // counted below comes from triggerFired(), which turns allowed into blocked.
    enforcer->start(context, [&] { ++changes; });
    EXPECT_TRUE(enforcer->areTriggersAllowedToFire());
    enforcer->triggerFired();
  });
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(store->getValue("CooldownEnforcer", "lastTriggerFireTime").value()->isDate());
  // The fire was at 10:00 and the period is 5 minutes, so 10:04:59 is still blocked and 10:05 is
  // already allowed. That end of the block is the second change.
  const struct {
    Date when;
    bool allowed;
  } reads[] = {{at(10, 4, 59), false}, {at(10, 5), true}};
  for (const auto& r : reads) {
    clockAt(r.when);
    onQueue([&] { EXPECT_EQ(enforcer->areTriggersAllowedToFire(), r.allowed); });
  }
  EXPECT_EQ(changes, 2);

  onQueue([&] { enforcer->stop(); });
  EXPECT_FALSE(store->getValue("CooldownEnforcer", "lastTriggerFireTime").value().has_value());
  // A new enforcer over the same store finds no fire time after the stop, so its start restores no
  // block and the count stays at 2.
  auto fresh = std::make_shared<CooldownEnforcer>(store, Cooldown::create(5, CooldownTimeUnit::Minutes));
  onQueue([&] {
    fresh->start(context, [&] { ++changes; });
    EXPECT_TRUE(fresh->areTriggersAllowedToFire());
  });
  EXPECT_EQ(changes, 2);
}

TEST_F(GatesTest, ARestoredFireTimeThatIsNoDateOrLiesAheadBlocksAtMostOnePeriodFromNow) {
  // The dates ahead are counted from here, though each blocked case moves the world on by 300
  // seconds. They must stay later than the world's time when their turn comes.
  const Date start = world.now();
  const struct {
    const char* name;
    Date stored;
    bool blockedAtStart;
    const char* errorLine;
  } cases[] = {
      {"not a number", std::nan(""), false, "dropped a stored fire time that is not a finite date"},
      {"infinite", HUGE_VAL, false, "dropped a stored fire time that is not a finite date"},
      {"minus infinite", -HUGE_VAL, false, "dropped a stored fire time that is not a finite date"},
      // The clock was set back by an hour after the fire, or the store was damaged.
      {"an hour ahead", start + 3600.0, true, "a stored fire time later than now is taken as now"},
      {"a year ahead", start + 365 * 86400.0, true, "a stored fire time later than now is taken as now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<RecipeStateManager>("r1");
    store->saveDateValue("CooldownEnforcer", "lastTriggerFireTime", c.stored);
    // The log keeps the lines of earlier cases, and several cases share one text, so each case
    // checks for exactly one line more than before.
    const std::size_t linesBefore =
        testing::countOccurrences(testing::logText(), std::string("CooldownEnforcer.restoreState : ") + c.errorLine);
    auto enforcer = std::make_shared<CooldownEnforcer>(store, Cooldown::create(5, CooldownTimeUnit::Minutes));
    // Read again for each case, since an earlier blocked case has moved the clock.
    const Date started = world.now();
    int changes = 0;
    onQueue([&] { enforcer->start(context, [&] { ++changes; }); });
    // A restored block is reported during start, because the owner would otherwise take the gate
    // as open. A dropped value leaves the gate open and reports nothing.
    EXPECT_EQ(changes, c.blockedAtStart ? 1 : 0);
    EXPECT_EQ(
        testing::countOccurrences(testing::logText(), std::string("CooldownEnforcer.restoreState : ") + c.errorLine),
        linesBefore + 1);
    const auto kept = store->getValue("CooldownEnforcer", "lastTriggerFireTime").value();
    if (c.blockedAtStart) {
      // Stored again as now, so a later relaunch does not begin the block anew.
      ASSERT_TRUE(kept.has_value());
      // The store keeps the date in its global form, so it is converted back before it is compared
      // with the world's time.
      EXPECT_EQ(DateExtensions::toLocalTime(*kept->dateValue()), started);
      // 299 + 1 seconds make up the 5 minutes from now. Had the stored date been used as it was,
      // the block would have lasted an hour or a year longer.
      world.advance(299.0);
      EXPECT_EQ(changes, 1);
      world.advance(1.0);
      EXPECT_EQ(changes, 2);
    } else {
      EXPECT_FALSE(kept.has_value());
    }
    onQueue([&] { EXPECT_TRUE(enforcer->areTriggersAllowedToFire()); });
    onQueue([&] { enforcer->stop(); });
  }
}

TEST_F(GatesTest, AStoredFireTimeThatIsNoDateIsDroppedWithALineNamingItsKey) {
  auto store = std::make_shared<RecipeStateManager>("r1");
  // The number equals the date of kMidnight, but it is stored as an integer. The type decides: the
  // value is dropped, not read as a date.
  store->saveIntValue("CooldownEnforcer", "lastTriggerFireTime", 1772409600);
  auto enforcer = std::make_shared<CooldownEnforcer>(store, Cooldown::create(5, CooldownTimeUnit::Minutes));
  // The owner's callback may be null when nobody needs to hear of changes.
  onQueue([&] { enforcer->start(context, nullptr); });
  onQueue([&] { EXPECT_TRUE(enforcer->areTriggersAllowedToFire()); });
  const std::string log = testing::logText();
  EXPECT_EQ(testing::countOccurrences(log,
                                      "CooldownEnforcer.restoreState : dropped a stored value that does not "
                                      "decode, key: 'lastTriggerFireTime'"),
            1u)
      << log;
  // The line names the key only; the stored value must not reach the log.
  EXPECT_EQ(testing::countOccurrences(log, "1772409600"), 0u);
}

TEST_F(GatesTest, ARestoredBlockEndsOnePeriodAfterTheFireNotAfterTheRestore) {
  auto store = std::make_shared<RecipeStateManager>("r1");
  // 120 of the 300 seconds have already passed at the restore, so 180 remain: still blocked after
  // 179, open one second later. Counting from the restore would keep it blocked for the full 300.
  const Date fired = world.now() - 120.0;
  store->saveDateValue("CooldownEnforcer", "lastTriggerFireTime", DateExtensions::toGlobalTime(fired));
  auto enforcer = std::make_shared<CooldownEnforcer>(store, Cooldown::create(5, CooldownTimeUnit::Minutes));
  int changes = 0;
  onQueue([&] { enforcer->start(context, [&] { ++changes; }); });
  EXPECT_EQ(changes, 1);
  world.advance(179.0);
  EXPECT_EQ(changes, 1);
  world.advance(1.0);  // the fire + 5 minutes
  EXPECT_EQ(changes, 2);
  onQueue([&] { EXPECT_TRUE(enforcer->areTriggersAllowedToFire()); });
}

TEST_F(GatesTest, AnAlarmHandedInAtConstructionRingsAtItsDateAndATestingCooldownNeverSetsOne) {
  const auto scheduler = context->scheduler();
  const struct {
    const char* name;
    std::shared_ptr<Cooldown> cooldown;
    bool alarmAtConstruction;
    bool fireAtStart;
    std::size_t alarmsAfterStart;
    int changesBeforeRing;
    int changesAfterRing;
  } cases[] = {
      // Blocked from construction; the given alarm is what ends the block.
      {"given alarm", Cooldown::create(5, CooldownTimeUnit::Minutes), true, false, 1, 0, 1},
      // Period 0: the fire is stamped and stored, but nothing blocks and nothing is scheduled.
      {"testing cooldown", Cooldown::create(1, CooldownTimeUnit::Testing), false, true, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<RecipeStateManager>("r1");
    const Date start = world.now();
    // The given alarm goes with a fire time of start, so the enforcer is blocked before it is
    // started and its start has no change to report. The store is empty in both cases.
    std::shared_ptr<CooldownEnforcer> enforcer =
        c.alarmAtConstruction
            ? std::make_shared<CooldownEnforcer>(store, c.cooldown, start, OneTimeAlarm::withFireDate(start + 300.0))
            : std::make_shared<CooldownEnforcer>(store, c.cooldown);
    int changes = 0;
    // Counted after the construction, so the 1 expected for the given alarm shows that start() is
    // what schedules it.
    const std::size_t alarmsBefore = scheduler->numCallbacks();
    onQueue([&] {
      enforcer->start(context, [&] { ++changes; });
      if (c.fireAtStart) enforcer->triggerFired();
    });
    EXPECT_EQ(scheduler->numCallbacks() - alarmsBefore, c.alarmsAfterStart);
    if (c.fireAtStart) {
      // Even with a period of 0 the fire time is stored; only the block and the alarm are left
      // out.
      EXPECT_TRUE(store->getValue("CooldownEnforcer", "lastTriggerFireTime").value()->isDate());
    }
    world.advance(299.0);
    EXPECT_EQ(changes, c.changesBeforeRing);
    world.advance(1.0);
    EXPECT_EQ(changes, c.changesAfterRing);
    onQueue([&] {
      EXPECT_TRUE(enforcer->areTriggersAllowedToFire());
      enforcer->stop();
    });
    // Back to the earlier count: neither the alarm that rang nor the stop leaves a callback
    // behind.
    EXPECT_EQ(scheduler->numCallbacks(), alarmsBefore);
  }
}

}  // namespace
}  // namespace kelto
