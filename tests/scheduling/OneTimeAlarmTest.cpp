/*
 * Follows one-shot alarms from creation through start, stop and elapsed to archiving. Starting an
 * alarm puts it on a scheduler that calls it back when the library's clock reaches the fire date;
 * its closure then runs once at most, and an alarm that was started cannot be started again. The
 * fixture's scheduler has no timer, so pending alarms ring only when passAll moves the clock and
 * triggers a check.
 */
#include "scheduling/OneTimeAlarm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "scheduling/AlarmScheduler.h"
#include "foundation/SdkAppContext.h"
#include "platform/KeyedArchive.h"
#include "kelto/testing/SimWorld.h"
#include "scheduling/SchedulingTestSupport.h"
#include "support/LogText.h"

namespace kelto {
namespace {

using testing::RecordingLocationManager;

class OneTimeAlarmTest : public ::testing::Test {
 protected:
  platform::SimWorld world;
  std::shared_ptr<RecordingLocationManager> locationManager = std::make_shared<RecordingLocationManager>();
  // Declared after locationManager because it is built from it; members are initialised in the
  // order of declaration.
  std::shared_ptr<AlarmScheduler> scheduler = std::make_shared<AlarmScheduler>(locationManager, false);
  int runs = 0;

  // The closure points into the fixture, so it must not run after the test has ended.
  std::function<void()> counting() {
    return [this] { ++runs; };
  }
  // Lets the library's clock pass everything pending and has the scheduler check.
  void passAll() {
    // A million seconds is over eleven days, far beyond the 60 seconds or less that these tests
    // set. The clock stays ahead after the call, so an alarm started later is overdue at once
    // until the clock is reset.
    SdkAppContext::setGetCurrentDate([] { return platform::now() + 1e6; });
    scheduler->onLocationChanged(nullptr);
  }

  void TearDown() override {
    SdkAppContext::setGetCurrentDate(nullptr);
    std::lock_guard<std::mutex> lock(locationManager->m_);
    locationManager->listeners.clear();
  }
};

enum class State { New, Pending, Done, Stopped };

struct StateCase {
  const char* name;
  State state;
  // What each operation does from that state.
  bool startAnswers;
  // Tells whether the closure given to this start call ever runs, not whether the alarm rings: a
  // pending alarm still rings, but with its first closure.
  bool startRunsItsClosureWhenDue;  // a new alarm started runs at its date
  friend void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }
};

class OneTimeAlarmStateTest : public OneTimeAlarmTest, public ::testing::WithParamInterface<StateCase> {
 protected:
  // Brings a fresh alarm into the state by real calls. For Done this leaves runs at 1, which
  // callers have to allow for.
  std::shared_ptr<OneTimeAlarm> alarmIn(State state) {
    auto alarm = OneTimeAlarm::withFireDate(world.now() + 60);
    if (state == State::New) return alarm;
    EXPECT_TRUE(alarm->start(scheduler, counting()));
    if (state == State::Done) {
      passAll();
      EXPECT_EQ(runs, 1);
      // Undoes the jump made by passAll, so that the caller again starts with a date that lies
      // ahead.
      SdkAppContext::setGetCurrentDate(nullptr);
    }
    if (state == State::Stopped) alarm->stop();
    return alarm;
  }
};

TEST_P(OneTimeAlarmStateTest, StartStopAndElapsedFollowTheStateTable) {
  const StateCase& c = GetParam();
  // Reaching Done has already run the counting closure once; that run is not part of what is
  // tested.
  const int runsBefore = (c.state == State::Done) ? 1 : 0;

  {  // start
    auto alarm = alarmIn(c.state);
    int secondRuns = 0;
    EXPECT_EQ(alarm->start(scheduler, [&] { ++secondRuns; }), c.startAnswers);
    passAll();
    EXPECT_EQ(secondRuns, c.startRunsItsClosureWhenDue ? 1 : 0);
    // A pending alarm keeps its first closure: it runs instead of the refused one.
    EXPECT_EQ(runs - runsBefore, c.state == State::Pending ? 1 : 0);
    SdkAppContext::setGetCurrentDate(nullptr);
  }
  // The block before may have left a count from its own alarm.
  runs = 0;
  {  // stop
    auto alarm = alarmIn(c.state);
    alarm->stop();
    EXPECT_EQ(scheduler->numCallbacks(), 0u);
    const int before = runs;
    passAll();
    EXPECT_EQ(runs, before);
    // Only a never-started alarm is startable after stop.
    EXPECT_EQ(alarm->start(scheduler, [] {}), c.state == State::New);
    // In the New case the start above succeeded. The library's clock is still far ahead, so the
    // alarm was overdue and ran its empty closure inside start.
    alarm->stop();
    SdkAppContext::setGetCurrentDate(nullptr);
  }
  runs = 0;
  {  // elapsed, twice
    auto alarm = alarmIn(c.state);
    const int before = runs;
    // Called directly, without the scheduler and before the date. The second call must find
    // nothing left to run, and an alarm that is new, done or stopped must ignore both.
    alarm->elapsed();
    alarm->elapsed();
    EXPECT_EQ(runs - before, c.state == State::Pending ? 1 : 0);
    alarm->stop();
  }
}

INSTANTIATE_TEST_SUITE_P(States, OneTimeAlarmStateTest,
                         ::testing::Values(StateCase{"New", State::New, true, true},
                                           StateCase{"Pending", State::Pending, false, false},
                                           StateCase{"Done", State::Done, false, false},
                                           StateCase{"Stopped", State::Stopped, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OneTimeAlarmTest, StartingAnOverdueAlarmRunsItsClosureBeforeStartReturns) {
  auto alarm = OneTimeAlarm::withFireDate(world.now() - 1);
  std::thread::id ranOn;
  bool ranBeforeReturn = false;
  bool returned = false;
  returned = alarm->start(scheduler, [&] {
    ranOn = std::this_thread::get_id();
    // The result of start is assigned only after it returns, so returned is still false while the
    // closure runs inside the call.
    ranBeforeReturn = !returned;
  });
  EXPECT_TRUE(returned);
  EXPECT_TRUE(ranBeforeReturn);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(scheduler->numCallbacks(), 0u);
}

TEST_F(OneTimeAlarmTest, IntervalCountsFromTheSystemClockNotTheLibraryClock) {
  // Frozen at 1000, so an alarm that counted from the library's clock would get the fire date
  // 1005.
  SdkAppContext::setGetCurrentDate([] { return 1000.0; });
  auto alarm = OneTimeAlarm::withInterval(5);
  EXPECT_EQ(alarm->fireDate(), world.now() + 5);
}

TEST_F(OneTimeAlarmTest, ClosureMayStopItsOwnAlarmAndStartAnotherFromInsideElapsed) {
  auto alarm = OneTimeAlarm::withFireDate(world.now() + 10);
  auto next = OneTimeAlarm::withFireDate(world.now() - 1);
  int nextRuns = 0;
  // The references stay valid because the closure runs inside passAll, while the locals still
  // exist. The inner alarm is overdue, so it runs nested within the outer one's elapsed.
  ASSERT_TRUE(alarm->start(scheduler, [&] {
    ++runs;
    alarm->stop();
    EXPECT_TRUE(next->start(scheduler, [&] { ++nextRuns; }));
  }));
  passAll();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(nextRuns, 1);
  EXPECT_EQ(scheduler->numCallbacks(), 0u);
}

TEST_F(OneTimeAlarmTest, ArchiveKeepsTheFireDateToFullPrecisionAndRestoresANewAlarm) {
  // Takes the next double above the sum; 1e12 only gives the direction. Storing the date with
  // fewer digits would round this last step away, which the comparison of bytes below detects.
  const Date fireDate = std::nextafter(world.now() + 0.1234567891234, 1e12);
  auto original = OneTimeAlarm::withFireDate(fireDate);
  // A stopped alarm refuses to start, so the restored one can accept only if that state was not
  // archived.
  ASSERT_TRUE(original->start(scheduler, counting()));
  original->stop();

  const platform::Bytes bytes = OneTimeAlarm::archive(*original);
  const std::string before = testing::logText();
  auto restored = OneTimeAlarm::unarchive(bytes);
  ASSERT_NE(restored, nullptr);
  const Date restoredDate = restored->fireDate();
  EXPECT_EQ(std::memcmp(&fireDate, &restoredDate, sizeof(Date)), 0);

  // Only the fire date went into the archive: the restored alarm was never started.
  EXPECT_TRUE(restored->start(scheduler, counting()));
  passAll();
  EXPECT_EQ(runs, 1);

  const std::string log = testing::logText();
  EXPECT_EQ(testing::countOccurrences(log.substr(before.size()), "EasyAlarm.decoding"), 1u);
  // Spelled out instead of using kArchivedClassName, so that a change to the constant fails here.
  EXPECT_EQ(platform::Archiver::unarchive(bytes).className(), "_TtC8KeltoSdk12OneTimeAlarm");
}

// An archive that names the alarm's class but holds no date under "fireDate".
struct ForgedAlarm {
  // With the right class name, decoding gets as far as the date and fails on its type.
  std::string archivedClassName() const { return OneTimeAlarm::kArchivedClassName; }
  void encodeWithCoder(platform::Coder& coder) const { coder.encodeString("fireDate", "tomorrow"); }
};

TEST_F(OneTimeAlarmTest, ArchiveWithoutADateGivesNoAlarm) {
  EXPECT_EQ(OneTimeAlarm::unarchive(platform::Archiver::archive(ForgedAlarm{})), nullptr);
  // A single byte is no archive at all, so this fails before any class or date is read.
  EXPECT_EQ(OneTimeAlarm::unarchive(platform::Bytes{'x'}), nullptr);
}

}  // namespace
}  // namespace kelto
