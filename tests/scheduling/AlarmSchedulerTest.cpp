#include "scheduling/AlarmScheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "scheduling/OneTimeAlarm.h"
#include "foundation/SdkAppContext.h"
#include "platform/Platform.h"
#include "kelto/testing/SimWorld.h"
#include "scheduling/SchedulingTestSupport.h"
#include "support/LogText.h"

namespace kelto {
namespace {

using testing::RecordingCallback;
using testing::RecordingLocationManager;

// Both texts are searched for in the log, so they have to match the scheduler's wording exactly.
constexpr const char* kListening = "AlarmScheduler.[Listening for location]";
constexpr const char* kTurnedOff = "AlarmScheduler.[Turned off listening location]";

// The library's clock is static state shared with other tests, so a test may shift it freely only
// because TearDown puts it back.
class AlarmSchedulerTest : public ::testing::Test {
 protected:
  platform::SimWorld world;
  std::shared_ptr<RecordingLocationManager> locationManager = std::make_shared<RecordingLocationManager>();

  // The scheduler must be owned by a shared pointer, or it reports an error instead of listening
  // for locations. With useEasyTimer false no timer is armed, so after scheduling only an explicit
  // onLocationChanged makes it check its alarms.
  std::shared_ptr<AlarmScheduler> makeScheduler(bool useEasyTimer) {
    return std::make_shared<AlarmScheduler>(locationManager, useEasyTimer);
  }

  // Makes the library's clock run `offset` seconds off the system clock.
  static void offsetLibraryClock(double offset) {
    // The offset is captured by value because the function outlives this call. The time is read
    // afresh on each call, so the shifted clock still moves with the world. A second call replaces
    // the first: offsets of 50 and then 100 give 100, not 150.
    SdkAppContext::setGetCurrentDate([offset] { return platform::now() + offset; });
  }

  void TearDown() override {
    // Must happen even after a failed test, or the next one would start with a shifted clock.
    SdkAppContext::setGetCurrentDate(nullptr);
    // A scheduler with pending alarms and its listener list hold each other.
    std::lock_guard<std::mutex> lock(locationManager->m_);
    locationManager->listeners.clear();
  }
};

TEST_F(AlarmSchedulerTest, OverdueAlarmIsCalledBackInsideScheduleOnTheCallingThread) {
  auto scheduler = makeScheduler(true);
  auto callback = std::make_shared<RecordingCallback>();
  // Runs inside scheduleAlarm and finds an empty list: the alarm is taken off before its callback
  // is called, and the scheduler can be queried from within it.
  callback->action = [&] { EXPECT_EQ(scheduler->numCallbacks(), 0u); };

  scheduler->scheduleAlarm(world.now() - 1, callback);

  EXPECT_EQ(callback->count, 1);
  EXPECT_EQ(callback->thread, std::this_thread::get_id());
  EXPECT_EQ(scheduler->numCallbacks(), 0u);
  EXPECT_FALSE(scheduler->isTrackingLocation());
}

TEST_F(AlarmSchedulerTest, TwoDueAlarmsAreCalledBackInOneCheckEarliestFirst) {
  // Without the timer, the single onLocationChanged below is the one check that can find these
  // alarms.
  auto scheduler = makeScheduler(false);
  std::vector<std::string> order;
  auto late = std::make_shared<RecordingCallback>("late", &order);
  auto early = std::make_shared<RecordingCallback>("early", &order);
  auto notYet = std::make_shared<RecordingCallback>("notYet", &order);
  std::vector<std::size_t> pendingSeen;
  late->action = [&] { pendingSeen.push_back(scheduler->numCallbacks()); };
  early->action = [&] { pendingSeen.push_back(scheduler->numCallbacks()); };

  // Scheduled later one first, so that the expected order can come only from the dates and not
  // from the order of the calls.
  scheduler->scheduleAlarm(world.now() + 20, late);
  scheduler->scheduleAlarm(world.now() + 10, early);
  scheduler->scheduleAlarm(world.now() + 100, notYet);
  // The world's time stands still; only the library's clock jumps. At +30 the alarms for +10 and
  // +20 are due, and the one for +100 still has 70 seconds left.
  offsetLibraryClock(30);
  scheduler->onLocationChanged(nullptr);

  EXPECT_EQ(order, (std::vector<std::string>{"early", "late"}));
  // Inside each callback only the alarm that is not due is still listed.
  EXPECT_EQ(pendingSeen, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(scheduler->numCallbacks(), 1u);
}

TEST_F(AlarmSchedulerTest, SchedulingTheSameCallbackAgainKeepsOnlyTheSecondDate) {
  auto scheduler = makeScheduler(false);
  auto callback = std::make_shared<RecordingCallback>();
  scheduler->scheduleAlarm(world.now() + 10, callback);
  scheduler->scheduleAlarm(world.now() + 100, callback);
  EXPECT_EQ(scheduler->numCallbacks(), 1u);

  // The first date, +10, has passed and the second, +100, has not. A count of 0 therefore shows
  // that the first date was dropped and not kept beside the second.
  offsetLibraryClock(50);
  scheduler->onLocationChanged(nullptr);
  EXPECT_EQ(callback->count, 0);

  // The library's clock now reads exactly the alarm's date, so a date equal to now must count as
  // due.
  offsetLibraryClock(100);
  scheduler->onLocationChanged(nullptr);
  EXPECT_EQ(callback->count, 1);
  EXPECT_EQ(scheduler->numCallbacks(), 0u);
}

// Alarms of one date are called back in the order they were scheduled, a rescheduled one after
// the others of its new date.
TEST_F(AlarmSchedulerTest, AlarmsOfOneDateKeepTheirSchedulingOrder) {
  auto scheduler = makeScheduler(false);
  std::vector<std::string> order;
  std::vector<std::shared_ptr<RecordingCallback>> callbacks;
  for (const char* name : {"a", "b", "c", "d"}) {
    callbacks.push_back(std::make_shared<RecordingCallback>(name, &order));
  }
  const Date at = world.now() + 10;
  for (int i = 0; i < 4; ++i) scheduler->scheduleAlarm(at, callbacks[i]);
  scheduler->scheduleAlarm(at, callbacks[1]);      // b again: now after d
  scheduler->scheduleAlarm(at - 1, callbacks[3]);  // d earlier: first
  offsetLibraryClock(10);
  scheduler->onLocationChanged(nullptr);
  EXPECT_EQ(order, (std::vector<std::string>{"d", "a", "c", "b"}));
  EXPECT_EQ(scheduler->numCallbacks(), 0u);
}

// Scheduling and removing alarms behind the earliest one keeps the armed timer; a change of the
// earliest alarm replaces it.
TEST_F(AlarmSchedulerTest, OnlyAChangeOfTheEarliestAlarmReArmsTheTimer) {
  auto scheduler = makeScheduler(true);
  auto first = std::make_shared<RecordingCallback>();
  scheduler->scheduleAlarm(world.now() + 100, first);
  const auto timer = scheduler->currentTimer();
  std::vector<std::shared_ptr<RecordingCallback>> later;
  for (int i = 0; i < 5; ++i) {
    later.push_back(std::make_shared<RecordingCallback>());
    scheduler->scheduleAlarm(world.now() + 200 + i, later.back());
  }
  scheduler->removeScheduledAlarm(later[2]);
  EXPECT_EQ(scheduler->currentTimer(), timer);

  auto sooner = std::make_shared<RecordingCallback>();
  scheduler->scheduleAlarm(world.now() + 50, sooner);
  EXPECT_NE(scheduler->currentTimer(), timer);
  EXPECT_NEAR(scheduler->currentTimer()->interval(), 50.0, 1e-6);
  scheduler->removeScheduledAlarm(sooner);
  EXPECT_NEAR(scheduler->currentTimer()->interval(), 100.0, 1e-6);
  world.runUntilIdle();
  EXPECT_EQ(platform::Platform::instance().mainQueue().pendingTimers(), 1u);

  world.advance(100);
  EXPECT_EQ(first->count, 1);
  world.advance(104);
  for (std::size_t i = 0; i < later.size(); ++i) EXPECT_EQ(later[i]->count, i == 2 ? 0 : 1) << i;
}

TEST_F(AlarmSchedulerTest, CallbackThatSchedulesItselfAgainFromElapsedGetsANewAlarm) {
  auto scheduler = makeScheduler(true);
  auto callback = std::make_shared<RecordingCallback>();
  // The action is stored in the callback itself. Capturing the shared pointer would make the
  // callback own itself, and it would never be freed.
  std::weak_ptr<RecordingCallback> weak = callback;
  callback->action = [&, weak] {
    // RecordingCallback raises count before it runs the action, so the first call sees 1 and
    // schedules again, while the second sees 2 and ends the chain.
    if (auto self = weak.lock(); self && self->count == 1) scheduler->scheduleAlarm(world.now() + 60, self);
  };

  // Once inside the scheduling call on this thread, once from the timer on the library's queue.
  scheduler->scheduleAlarm(world.now() - 1, callback);
  EXPECT_EQ(callback->count, 1);
  // The alarm added from inside elapsed() must survive the check that called it.
  EXPECT_EQ(scheduler->numCallbacks(), 1u);

  world.advance(60);
  EXPECT_EQ(callback->count, 2);
  EXPECT_EQ(callback->queueLabel, "brisko:DefaultDispatcher");
  EXPECT_EQ(scheduler->numCallbacks(), 0u);
}

TEST_F(AlarmSchedulerTest, ListensPassivelyExactlyWhileAlarmsArePending) {
  auto scheduler = makeScheduler(false);
  auto a = std::make_shared<RecordingCallback>();
  auto b = std::make_shared<RecordingCallback>();

  scheduler->scheduleAlarm(world.now() + 10, a);
  scheduler->scheduleAlarm(world.now() + 20, b);
  // Removing one of two alarms must not end the listening, and adding the second must not have
  // started it again: the log still holds a single "listen".
  scheduler->removeScheduledAlarm(a);
  EXPECT_TRUE(scheduler->isTrackingLocation());
  EXPECT_EQ(locationManager->callLog(), (std::vector<std::string>{"listen"}));
  ASSERT_EQ(locationManager->listeners.size(), 1u);
  // The scheduler registers itself as the listener, which is how location readings reach its
  // onLocationChanged.
  EXPECT_EQ(locationManager->listeners[0].get(), scheduler.get());

  scheduler->removeScheduledAlarm(b);
  scheduler->removeScheduledAlarm(b);  // no item: no error, nothing more
  EXPECT_FALSE(scheduler->isTrackingLocation());
  EXPECT_EQ(locationManager->callLog(), (std::vector<std::string>{"listen", "unlisten"}));

  const std::string log = testing::logText();
  EXPECT_EQ(testing::countOccurrences(log, kListening), 1u);
  EXPECT_EQ(testing::countOccurrences(log, kTurnedOff), 1u);
  // A missing text would be found at npos, the largest position, and could pass this comparison;
  // the counts above rule that out.
  EXPECT_LT(log.find(kListening), log.find(kTurnedOff));
}

TEST_F(AlarmSchedulerTest, ReadingWithNothingDueChangesNothing) {
  auto scheduler = makeScheduler(true);
  auto callback = std::make_shared<RecordingCallback>();
  scheduler->scheduleAlarm(world.now() + 10, callback);
  // Kept for a comparison of pointers, so replacing the timer by another with the same interval
  // would also fail the test.
  const auto timer = scheduler->currentTimer();
  const std::string before = testing::logText();

  scheduler->onLocationChanged(nullptr);

  EXPECT_EQ(callback->count, 0);
  EXPECT_EQ(scheduler->currentTimer(), timer);
  EXPECT_EQ(testing::logText(), before);
}

struct IntervalCase {
  const char* name;
  // Zero or negative means that the system clock has already reached the date when the alarm is
  // scheduled.
  double dueBySystemClock;  // seconds from now
  double libraryClockOffset;
  // The time left by the system clock or, when nothing is left, one second.
  double expectedInterval;
  // GoogleTest finds this by name and prints the case's name in place of its raw bytes.
  friend void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }
};

class AlarmSchedulerIntervalTest : public AlarmSchedulerTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(AlarmSchedulerIntervalTest, TimerIsAimedAtTheEarliestAlarmBySystemClock) {
  const IntervalCase& c = GetParam();
  // Has to come before the scheduling. In "AlreadyPast" the alarm is 1 second overdue by the
  // system clock but 99 seconds ahead by the library's, so it stays pending. Without the shift it
  // would ring inside scheduleAlarm and leave the timer aimed at the 500 second alarm.
  offsetLibraryClock(c.libraryClockOffset);
  auto scheduler = makeScheduler(true);
  // The far alarm goes first, so the second call has to re-aim a timer that is already set.
  scheduler->scheduleAlarm(world.now() + 500, std::make_shared<RecordingCallback>());
  scheduler->scheduleAlarm(world.now() + c.dueBySystemClock, std::make_shared<RecordingCallback>());

  ASSERT_NE(scheduler->currentTimer(), nullptr);
  // The date is absolute, so "now + 0.2 - now" carries the rounding of the addition.
  EXPECT_NEAR(scheduler->currentTimer()->interval(), c.expectedInterval, 1e-6);
  // Lets work that is already queued finish, so that the timers are counted in their settled
  // state.
  world.runUntilIdle();
  // The earlier timer was stopped: only the one aimed at the earliest alarm is armed.
  EXPECT_EQ(platform::Platform::instance().mainQueue().pendingTimers(), 1u);
}

// The last argument builds the end of each test's name, so the case names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Intervals, AlarmSchedulerIntervalTest,
                         ::testing::Values(IntervalCase{"SmallPositive", 0.2, 0, 0.2},
                                           IntervalCase{"Minutes", 120, 0, 120},
                                           // Due by the system clock, not yet by the library's.
                                           IntervalCase{"AlreadyPast", -1, -100, 1.0},
                                           IntervalCase{"ExactlyNow", 0, -100, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlarmSchedulerTest, WithoutTheRunLoopTimerNoPlatformTimerIsEverArmed) {
  auto scheduler = makeScheduler(false);
  scheduler->scheduleAlarm(world.now() + 10, std::make_shared<RecordingCallback>());
  scheduler->scheduleAlarm(world.now() + 20, std::make_shared<RecordingCallback>());
  world.runUntilIdle();
  EXPECT_EQ(scheduler->currentTimer(), nullptr);
  EXPECT_EQ(platform::Platform::instance().mainQueue().pendingTimers(), 0u);
}

TEST_F(AlarmSchedulerTest, TimerTickCallsBackOnTheLibraryQueueAndGoesIdle) {
  auto scheduler = makeScheduler(true);
  auto callback = std::make_shared<RecordingCallback>();
  scheduler->scheduleAlarm(world.now() + 30, callback);

  // One second short of the date nothing may ring; the next second brings the tick.
  world.advance(29);
  EXPECT_EQ(callback->count, 0);
  world.advance(1);
  EXPECT_EQ(callback->count, 1);
  // The timer is counted on the main queue, but its tick hands the callback over to the library's
  // queue.
  EXPECT_EQ(callback->queueLabel, "brisko:DefaultDispatcher");
  EXPECT_FALSE(scheduler->isTrackingLocation());
  EXPECT_EQ(platform::Platform::instance().mainQueue().pendingTimers(), 0u);
}

TEST_F(AlarmSchedulerTest, TickThatFindsNothingDueArmsTheTimerAgain) {
  // The library's clock runs 5 seconds behind the system clock, so the first tick comes too early.
  offsetLibraryClock(-5);
  auto scheduler = makeScheduler(true);
  auto callback = std::make_shared<RecordingCallback>();
  // Due at +2 by the system clock, but the library's clock gets there only at +7.
  scheduler->scheduleAlarm(world.now() + 2, callback);

  world.advance(2);
  EXPECT_EQ(callback->count, 0);
  ASSERT_NE(scheduler->currentTimer(), nullptr);
  // The system clock has already reached the date, so no positive interval is left and the timer
  // falls back to one second.
  EXPECT_DOUBLE_EQ(scheduler->currentTimer()->interval(), 1.0);
  EXPECT_EQ(platform::Platform::instance().mainQueue().pendingTimers(), 1u);

  // No reading and no further schedule call: the re-armed timer alone brings the alarm.
  world.advance(5);
  // The world now stands at +7 and the library's clock at +2, the alarm's date.
  EXPECT_EQ(callback->count, 1);
  EXPECT_EQ(scheduler->numCallbacks(), 0u);
  EXPECT_EQ(platform::Platform::instance().mainQueue().pendingTimers(), 0u);
}

TEST_F(AlarmSchedulerTest, AnAlarmDateThatIsNotFiniteRingsAtOnceInsteadOfTickingForEver) {
  const struct {
    const char* name;
    Date date;
  } cases[] = {{"not a number", std::nan("")}, {"infinitely far", HUGE_VAL}, {"infinitely past", -HUGE_VAL}};
  std::size_t lines = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scheduler = makeScheduler(true);
    auto damaged = std::make_shared<RecordingCallback>();
    auto later = std::make_shared<RecordingCallback>();
    scheduler->scheduleAlarm(world.now() + 60, later);
    scheduler->scheduleAlarm(c.date, damaged);
    EXPECT_EQ(damaged->count, 1);
    EXPECT_EQ(scheduler->numCallbacks(), 1u);
    EXPECT_EQ(testing::countOccurrences(testing::logText(),
                                        "!!!ERROR!!!: AlarmScheduler.scheduleAlarm : an alarm "
                                        "date that is not finite rings now instead"),
              ++lines);
    // The timer is aimed at the sound alarm alone: nothing ticks before it.
    ASSERT_NE(scheduler->currentTimer(), nullptr);
    EXPECT_DOUBLE_EQ(scheduler->currentTimer()->interval(), 60.0);
    world.advance(60);
    EXPECT_EQ(later->count, 1);
    EXPECT_EQ(damaged->count, 1);
    EXPECT_EQ(platform::Platform::instance().mainQueue().pendingTimers(), 0u);
  }
}

// What a C++ caller can do that no platform caller could: each answers its failure value, writes
// one error line and leaves nothing broken behind.
TEST_F(AlarmSchedulerTest, CallsOnlyACppCallerCanMakeAreRefusedWithAnErrorLine) {
  // Each call makes its own checks on state; the loop below looks only for the error line.
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"NoCallback",
       [this] {
         auto scheduler = makeScheduler(true);
         // The date is overdue, so a scheduler that accepted the call would try to call back at
         // once.
         scheduler->scheduleAlarm(world.now() - 1, nullptr);
         EXPECT_EQ(scheduler->numCallbacks(), 0u);
         EXPECT_FALSE(scheduler->isTrackingLocation());
       },
       "!!!ERROR!!!: AlarmScheduler.scheduleAlarm : no callback given"},
      {"SchedulerOwnedByNoSharedPointer",
       [this] {
         // On the stack, so no shared pointer exists to hand to the location manager. The list and
         // the overdue callback still work; only the listening is missing, hence the empty call
         // log.
         AlarmScheduler scheduler(locationManager, false);
         auto overdue = std::make_shared<RecordingCallback>();
         auto pending = std::make_shared<RecordingCallback>();
         scheduler.scheduleAlarm(world.now() - 1, overdue);
         scheduler.scheduleAlarm(world.now() + 60, pending);
         EXPECT_EQ(overdue->count, 1);
         EXPECT_EQ(scheduler.numCallbacks(), 1u);
         scheduler.removeScheduledAlarm(pending);
         EXPECT_EQ(scheduler.numCallbacks(), 0u);
         EXPECT_TRUE(locationManager->callLog().empty());
       },
       "!!!ERROR!!!: AlarmScheduler.alarmListChanged : not owned by a shared pointer"},
      {"AlarmStartedOnNoScheduler",
       [] {
         // A date long past: had start accepted it, the closure would have run at once and set
         // ran.
         auto alarm = OneTimeAlarm::withFireDate(0);
         bool ran = false;
         EXPECT_FALSE(alarm->start(nullptr, [&ran] { ran = true; }));
         EXPECT_FALSE(ran);
         EXPECT_FALSE(alarm->isStarted());
       },
       "!!!ERROR!!!: OneTimeAlarm.start : no scheduler given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log may already hold lines from earlier cases, so only the text added after this point
    // is searched.
    const std::string before = testing::logText();
    c.call();
    // At least one and not exactly one, because the scheduler without an owner changes its list
    // several times.
    EXPECT_GE(testing::countOccurrences(testing::logText().substr(before.size()), c.line), 1u);
  }
}

}  // namespace
}  // namespace kelto
