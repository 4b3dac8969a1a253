/*
 * Checks the condition that answers true only when a location reading lies outside every region it
 * is given. A test calls validate on the library queue, which starts a location pull, then either
 * injects a reading or advances the simulated clock to the timeout, and reads the answer from
 * Answers. The regions come from RegionList, which is consulted when validate starts and again
 * when a reading arrives, so a test can change them in between. Request and pending counts show
 * that a finished pull leaves nothing behind.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConditionsTestSupport.h"
#include "engine/FartherThanTriggerModifier.h"
#include "kelto/CircularRegion.h"
#include "kelto/Location.h"

using namespace kelto;
using namespace kelto::conditionstest;

namespace {

// Readings differ from this point in latitude only, where 0.1 degree is about 11 km.
constexpr double kLat = 48.85;
constexpr double kLon = 2.35;
// The whole line as TraceCapture builds it: level, source, tag and message.
const std::string kNoReading = "debug UsersLocation.onTimedLocationPullerComplete : could not get a location reading";

// The regions the condition reads, changeable by the test between evaluations and during a pull.
class RegionList {
 public:
  FartherThanTriggerModifier::RegionSource source() {
    return [this] {
      std::lock_guard<std::mutex> lock(m_);
      // Counting the reads lets tests see when the condition asks: once when there are no regions,
      // twice when a reading completes a pull.
      ++reads_;
      return regions_;
    };
  }
  void set(std::vector<std::shared_ptr<Region>> regions) {
    std::lock_guard<std::mutex> lock(m_);
    regions_ = std::move(regions);
  }
  int reads() const {
    std::lock_guard<std::mutex> lock(m_);
    return reads_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::shared_ptr<Region>> regions_;
  int reads_ = 0;
};

std::shared_ptr<Region> circle(double latitude, double longitude, double radius) {
  return std::make_shared<CircularRegion>(std::make_shared<Location>(latitude, longitude), radius);
}

class FartherThanTriggerModifierTest : public EngineFixture {
 protected:
  FartherThanTriggerModifierTest() {
    // The radius is already the widened one; the condition adds nothing to it, as the boundary
    // cases at 2080 show.
    regions.set({circle(kLat, kLon, 2080.0)});
    modifier = std::make_shared<FartherThanTriggerModifier>(regions.source(),
                                                            JsonValue::object({{"condition", "FartherThan"}}));
  }
  void validate(const std::string& name = "a") {
    // Returns with the pull still open unless there are no regions, so the test decides what ends
    // it.
    onQueue([&] { modifier->validate(context, answers.closure(name)); });
  }

  TraceCapture trace;
  RegionList regions;
  std::shared_ptr<FartherThanTriggerModifier> modifier;
  Answers answers;
};

// One reading at hundred-metre accuracy decides: outside every region holds, the boundary is inside.
TEST_F(FartherThanTriggerModifierTest, FirstReadingDecides) {
  // The two latitudes are neighbouring doubles, so the first two cases pin down that a distance
  // equal to the radius counts as inside.
  const auto [inside, outside] = boundaryLatitudes(kLat, kLon, 2080.0);
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<Region>> regions;
    double latitude;
    bool answer;
  };
  // One containing region is enough for false: kLat + 0.1 is about 11 km from the first circle's
  // centre, well outside it, but is the centre of the second. At kLat + 0.2 the reading is about
  // 11 km past the second as well, so the answer is true.
  const std::vector<Case> cases = {
      {"beyond the widened region", {circle(kLat, kLon, 2080.0)}, outside, true},
      {"on its boundary", {circle(kLat, kLon, 2080.0)}, inside, false},
      {"outside one, inside another", {circle(kLat, kLon, 2080.0), circle(kLat + 0.1, kLon, 100.0)}, kLat + 0.1, false},
      {"outside both", {circle(kLat, kLon, 2080.0), circle(kLat + 0.1, kLon, 100.0)}, kLat + 0.2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    regions.set(c.regions);
    // Fresh for each case, so an answer left over from an earlier case cannot pass for this one.
    Answers each;
    onQueue([&] { modifier->validate(context, each.closure()); });
    // Before any reading the pull is open and unanswered; without these checks an answer given too
    // early would go unnoticed.
    EXPECT_EQ(locationManager()->currentAccuracy(), 100.0);
    EXPECT_EQ(locationManager()->requestCount(), 1u);
    EXPECT_TRUE(each.taken().empty());
    injectReading(c.latitude, kLon);
    injectReading(kLat + 5.0, kLon);  // never asked for: the pull ended at the first reading
    EXPECT_EQ(each.taken(), (std::vector<std::string>{c.answer ? "a:true" : "a:false"}));
    EXPECT_TRUE(each.allOnLibraryQueue());
    EXPECT_EQ(locationManager()->requestCount(), 0u);
    EXPECT_EQ(modifier->pendingEvaluations(), 0u);
  }
  EXPECT_TRUE(trace.containing("UsersLocation").empty());
}

// The timeout answers false, even though nothing showed the user to be inside a region. Checking
// at 59 and again at 60 seconds pins the limit to the last second.
TEST_F(FartherThanTriggerModifierTest, NoReadingWithinSixtySecondsIsFalse) {
  validate();
  world.advance(59.0);
  EXPECT_TRUE(answers.taken().empty());
  world.advance(1.0);
  EXPECT_EQ(answers.taken(), (std::vector<std::string>{"a:false"}));
  EXPECT_EQ(trace.containing("UsersLocation"), (std::vector<std::string>{kNoReading}));
  EXPECT_EQ(locationManager()->requestCount(), 0u);
}

// No region: false at once, inside validate, with no positioning and no line.
TEST_F(FartherThanTriggerModifierTest, NoRegionIsFalseAtOnceWithoutPositioning) {
  regions.set({});
  bool answeredInside = false;
  onQueue([&] {
    modifier->validate(context, answers.closure());
    // Checked within the same block, before onQueue settles, so only an answer given during the
    // validate call itself counts.
    answeredInside = answers.taken().size() == 1;
  });
  EXPECT_TRUE(answeredInside);
  EXPECT_EQ(answers.taken(), (std::vector<std::string>{"a:false"}));
  EXPECT_FALSE(locationManager()->isRunning());
  EXPECT_EQ(regions.reads(), 1);
  // Twice the timeout, to show that no timer was left to answer a second time.
  world.advance(120.0);
  EXPECT_EQ(answers.taken().size(), 1u);
  EXPECT_TRUE(trace.containing("UsersLocation").empty());
}

// The regions are read again when the reading arrives: a place gone meanwhile gives false.
TEST_F(FartherThanTriggerModifierTest, RegionsGoneDuringThePullIsFalse) {
  validate();
  regions.set({});
  // About 111 km away, this reading would give true against the region present at the start, so
  // false can only come from the second read.
  injectReading(kLat + 1.0, kLon);
  EXPECT_EQ(answers.taken(), (std::vector<std::string>{"a:false"}));
  EXPECT_EQ(regions.reads(), 2);
}

// Overlapping evaluations each keep their own pull, timing and answer.
TEST_F(FartherThanTriggerModifierTest, OverlappingEvaluationsAreEachAnsweredOnce) {
  // The second evaluation starts 30 seconds after the first. A reading at that moment answers
  // both; without one, the first times out at 60 seconds and the second at 90, which is the atEnd
  // check.
  struct Case {
    const char* what;
    bool reading;  // one reading 30 seconds after the second evaluation started
    std::vector<std::string> at30;
    std::vector<std::string> at60;
    std::vector<std::string> atEnd;
  };
  const std::vector<Case> cases = {
      {"one reading answers both", true, {"first:true", "second:true"}, {}, {}},
      {"no reading: each times out 60 seconds after its own start", false, {}, {"first:false"}, {"second:false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answers each;
    onQueue([&] { modifier->validate(context, each.closure("first")); });
    world.advance(30.0);
    onQueue([&] { modifier->validate(context, each.closure("second")); });
    EXPECT_EQ(modifier->pendingEvaluations(), 2u);
    std::vector<std::string> expected;
    // Adds the newly expected answers to the earlier ones and compares the full list, so a
    // repeated answer fails too. Both sides are sorted because the order of answers given at the
    // same moment is not part of the test.
    auto expectNow = [&](const std::vector<std::string>& more) {
      expected.insert(expected.end(), more.begin(), more.end());
      auto taken = each.taken();
      std::sort(taken.begin(), taken.end());
      auto sorted = expected;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(taken, sorted);
    };
    if (c.reading) injectReading(kLat + 1.0, kLon);
    expectNow(c.at30);
    world.advance(30.0);
    expectNow(c.at60);
    world.advance(30.0);
    expectNow(c.atEnd);
    // Runs far past both timeouts; an evaluation answered twice would show up here.
    world.advance(120.0);
    expectNow({});
    EXPECT_EQ(modifier->pendingEvaluations(), 0u);
    EXPECT_EQ(locationManager()->requestCount(), 0u);
  }
}

// Stop ends every pull in progress and answers each of their evaluations false, once.
TEST_F(FartherThanTriggerModifierTest, StopEndsThePullsAndAnswersFalse) {
  validate("first");
  validate("second");
  onQueue([&] { modifier->stop(); });
  // Unsorted on purpose to read: the answers come in the order the evaluations started.
  EXPECT_EQ(answers.taken(), (std::vector<std::string>{"first:false", "second:false"}));
  EXPECT_EQ(locationManager()->requestCount(), 0u);
  EXPECT_FALSE(locationManager()->isRunning());
  world.advance(120.0);
  EXPECT_EQ(answers.taken().size(), 2u);
  onQueue([&] { modifier->stop(); });  // harmless when idle
  EXPECT_EQ(answers.taken().size(), 2u);
}

// An answer closure that starts the next evaluation gets it a pull of its own.
TEST_F(FartherThanTriggerModifierTest, AnswerMayStartTheNextEvaluation) {
  onQueue([&] {
    // The second validate runs while the first answer is still being delivered. The reading that
    // ended the first pull must not count for the new one, so only "first:true" is present until
    // another reading arrives.
    modifier->validate(context, [&](bool first) {
      answers.closure("first")(first);
      modifier->validate(context, answers.closure("second"));
    });
  });
  injectReading(kLat + 1.0, kLon);
  EXPECT_EQ(answers.taken(), (std::vector<std::string>{"first:true"}));
  EXPECT_EQ(locationManager()->requestCount(), 1u);
  // At the region's centre, so the second answer is false and cannot be mistaken for a repeat of
  // the first.
  injectReading(kLat, kLon);
  EXPECT_EQ(answers.taken(), (std::vector<std::string>{"first:true", "second:false"}));
}

// Needs no simulated world, as nothing is evaluated. Details default to an empty object and
// otherwise come back unchanged.
TEST(FartherThanTriggerModifierDescription, DescAndDetails) {
  FartherThanTriggerModifier plain([] { return std::vector<std::shared_ptr<Region>>(); });
  EXPECT_EQ(plain.desc(), "FartherThanTriggerModifier");
  EXPECT_EQ(plain.details(), JsonValue::object());
  const JsonValue details = JsonValue::object({{"condition", "FartherThan"}, {"radius", 2000.0}});
  FartherThanTriggerModifier described([] { return std::vector<std::shared_ptr<Region>>(); }, details);
  EXPECT_EQ(described.details(), details);
}

}  // namespace
