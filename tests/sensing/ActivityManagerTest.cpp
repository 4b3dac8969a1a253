#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "SensingTestSupport.h"
#include "platform/SerialQueue.h"
#include "sensing/ActivityManager.h"
#include "sensing/SensingText.h"
#include "support/GraphParts.h"

using namespace kelto;
using namespace kelto::sensingtest;

namespace {

// High confidence and walking alone; tests that need other flags fill in their own sample.
MotionActivitySample walkingSample(Date start) {
  MotionActivitySample s;
  s.startDate = start;
  s.confidence = MotionActivityConfidence::High;
  s.walking = true;
  return s;
}

class ActivityManagerTest : public SensingFixture {
 protected:
  // Queries through a new manager and waits for its one answer.
  std::vector<std::shared_ptr<Activity>> query(Date from, Date to) {
    std::vector<std::shared_ptr<Activity>> answer;
    int calls = 0;
    bool onQueue = false;
    std::mutex m;
    ActivityManager(kelto::testing::processEvents())
        .queryActivityStartingFromDate(from, to, [&](std::vector<std::shared_ptr<Activity>> list) {
          std::lock_guard<std::mutex> lock(m);
          ++calls;
          onQueue = ActivityHandler::queue().isCurrent();
          answer = std::move(list);
        });
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onQueue);
    return answer;
  }
};

// Only the last hundred samples count, in the platform's order, each recorded before the answer.
TEST_F(ActivityManagerTest, KeepsTheLastHundredInOrder) {
  const Date t0 = world.now() - 3600.0;
  std::vector<MotionActivitySample> history;
  // One sample a second, 0 to 149. Keeping the last hundred drops the first fifty, so the list
  // must begin at t0 + 50 and end at t0 + 149. Starting an hour back keeps them all in the past.
  for (int k = 0; k < 150; ++k) history.push_back(walkingSample(t0 + k));
  world.motion().setHistory(history);

  const auto activities = query(t0, world.now());
  ASSERT_EQ(activities.size(), 100u);
  const auto records = detailsOf(EventType::Activity);
  ASSERT_EQ(records.size(), 100u);
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(activities[k]->startDate(), t0 + 50 + k);
    EXPECT_EQ(activities[k]->context(), "historical");
    EXPECT_EQ(records[k]["start_date"].asString(), dateText(t0 + 50 + k));
  }
  ASSERT_EQ(world.motion().queries().size(), 1u);
  // The platform is still asked from t0 on: the limit of a hundred does not narrow the query.
  EXPECT_EQ(world.motion().queries()[0].from, t0);
}

TEST_F(ActivityManagerTest, RecordDetails) {
  MotionActivitySample s;
  // The fraction checks the format of the date: the record below shows whole seconds, 10:00:00, in
  // UTC.
  s.startDate = 1433152800.75;
  s.confidence = MotionActivityConfidence::Medium;
  s.stationary = true;
  // Two flags at once, since the platform's flags do not exclude each other and each must be
  // recorded by itself.
  s.automotive = true;
  world.motion().setHistory({s});
  const auto activities = query(0.0, world.now());
  ASSERT_EQ(activities.size(), 1u);
  EXPECT_EQ(activities[0]->confidence(), ActivityConfidence::Medium);
  EXPECT_EQ(detailsOf(EventType::Activity),
            (std::vector<JsonValue>{JsonValue::object({{"activity_context", "historical"},
                                                       {"walking", "false"},
                                                       {"running", "false"},
                                                       {"stationary", "true"},
                                                       {"automotive", "true"},
                                                       {"cycling", "false"},
                                                       {"unknown", "false"},
                                                       {"confidence", "1"},
                                                       {"start_date", "2015-06-01 10:00:00 +0000"}})}));
}

// A sample without a start date is left out of both, with one warning.
TEST_F(ActivityManagerTest, SampleWithoutStartDateIsSkipped) {
  // The helper needs a date, so one is given and then removed. The broken sample sits between two
  // good ones to show that the one after it is still handled.
  MotionActivitySample broken = walkingSample(0.0);
  broken.startDate.reset();
  world.motion().setHistory({walkingSample(world.now() - 10), broken, walkingSample(world.now() - 5)});
  const auto activities = query(world.now() - 60, world.now());
  ASSERT_EQ(activities.size(), 2u);
  EXPECT_EQ(detailsOf(EventType::Activity).size(), 2u);
  EXPECT_EQ(diagnosticsOf(EventType::Warning, "Activity"), (std::vector<std::string>{"start date is nil"}));
}

TEST_F(ActivityManagerTest, NoSamplesOrAnErrorGiveAnEmptyListSilently) {
  EXPECT_TRUE(query(world.now() - 60, world.now()).empty());
  world.motion().setHistory({walkingSample(world.now() - 10)});
  // The history still holds a sample, so the empty answer must come from the error and not from a
  // lack of data.
  world.motion().setError(SensorError{"CMErrorDomain", 105, "not authorized"});
  EXPECT_TRUE(query(world.now() - 60, world.now()).empty());
  EXPECT_TRUE(detailsOf(EventType::Activity).empty());
  EXPECT_TRUE(detailsOf(EventType::Error).empty());
  EXPECT_TRUE(detailsOf(EventType::Warning).empty());
}

TEST_F(ActivityManagerTest, ConfidenceFromThePlatform) {
  using C = MotionActivityConfidence;
  EXPECT_EQ(ActivityConfidences::convertFromCM(C::Low), ActivityConfidence::Low);
  EXPECT_EQ(ActivityConfidences::convertFromCM(C::Medium), ActivityConfidence::Medium);
  EXPECT_EQ(ActivityConfidences::convertFromCM(C::High), ActivityConfidence::High);
  // A platform value outside the known three becomes High, whereas fromRawValue below refuses
  // numbers outside 0 to 2.
  EXPECT_EQ(ActivityConfidences::convertFromCM(static_cast<C>(7)), ActivityConfidence::High);
  EXPECT_EQ(ActivityConfidences::fromRawValue(2), ActivityConfidence::High);
  EXPECT_EQ(ActivityConfidences::fromRawValue(3), std::nullopt);
  EXPECT_EQ(ActivityConfidences::fromRawValue(-1), std::nullopt);
}

// One query from now to now, a second later on the main queue; the answer goes nowhere.
TEST_F(ActivityManagerTest, EnsurePermissionsQueriesASecondLater) {
  // A sample lies exactly at the moment of the query, so the missing record at the end is not due
  // to an empty history.
  world.motion().setHistory({walkingSample(world.now() + 1.0)});
  ActivityHandler::ensurePermissions();
  // Runs what is ready without letting the second pass, so no query may have been made yet.
  settle();
  EXPECT_TRUE(world.motion().queries().empty());
  // Both ends of the range equal the time after the delay: now is read when the query runs, not
  // when ensurePermissions is called.
  const Date due = world.now() + 1.0;
  world.advance(1.0);
  ASSERT_EQ(world.motion().queries().size(), 1u);
  EXPECT_EQ(world.motion().queries()[0].from, due);
  EXPECT_EQ(world.motion().queries()[0].to, due);
  EXPECT_TRUE(detailsOf(EventType::Activity).empty());
}

}  // namespace
