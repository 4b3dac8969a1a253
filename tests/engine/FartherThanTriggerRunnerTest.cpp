/*
 * Checks the runner that judges each incoming location reading against the trigger's places,
 * widened by a radius, and hands its callback a fire for both outcomes. Once started on the
 * library queue, it hears significant changes and also readings that the location manager delivers
 * for other clients. Fires land in FireLog; a satisfied one also records a TriggerFired event,
 * which the tests read back with detailsOf. Stopping removes both subscriptions, and the runner
 * can then be started again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConditionsTestSupport.h"
#include "engine/FartherThanAllRegionsDetector.h"
#include "engine/FartherThanTriggerRunner.h"
#include "kelto/CircularRegion.h"
#include "kelto/CustomGeofence.h"
#include "kelto/Location.h"
#include "sensing/SignificantLocationManager.h"

using namespace kelto;
using namespace kelto::conditionstest;

namespace {

constexpr double kLat = 48.85;
constexpr double kLon = 2.35;
// Added to each place's own radius: the 80 m home region reaches 2080 m.
constexpr double kRadius = 2000.0;

class FartherThanTriggerRunnerTest : public EngineFixture {
 protected:
  FartherThanTriggerRunnerTest() {
    // The default member initializer has already created the trigger when this body runs, so the
    // runner can be built on it.
    trigger->setPlaces({std::make_shared<CustomGeofence>(kLat, kLon, 80.0, "home")});
    runner = std::make_shared<FartherThanTriggerRunner>(trigger, kRadius);
  }
  void start() {
    onQueue([&] { runner->start(fires.callback(), context, nullptr); });
  }
  void stop() {
    onQueue([&] { runner->stop(); });
  }
  // Casts to the concrete class to read its callback count and running state.
  std::shared_ptr<SignificantLocationManager> significant() const {
    return std::dynamic_pointer_cast<SignificantLocationManager>(components->significantLocationManager());
  }

  TraceCapture trace;
  // Shared with the runner, so a test can change the places while the runner is started.
  std::shared_ptr<FakePlacesTrigger> trigger = std::make_shared<FakePlacesTrigger>();
  std::shared_ptr<FartherThanTriggerRunner> runner;
  FireLog fires;
};

// Each reading is judged against every place's region widened by the radius, the boundary
// counting as inside, and fires satisfied only outside all of them.
TEST_F(FartherThanTriggerRunnerTest, JudgesEachReadingAgainstEveryWidenedRegion) {
  // Neighbouring latitudes on either side of 2080 m, so the boundary cases tell "at the limit"
  // from "beyond it".
  const auto [inside, outside] = boundaryLatitudes(kLat, kLon, 80.0 + kRadius);
  const double farLat = kLat + 0.2;
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<Place>> places;
    double latitude;
    bool farther;
  };
  auto home = std::make_shared<CustomGeofence>(kLat, kLon, 80.0, "home");
  auto nearFar = std::make_shared<CustomGeofence>(farLat, kLon, 50.0, "near the reading");
  // At farLat, about 22 km from home, the reading is outside home but at the centre of the second
  // place, so it is not farther. At kLat + 0.1 it is about 11 km from both, beyond 2080 and 2050
  // m, so it is. With no places the fire is unsatisfied, although no region contains the reading.
  const std::vector<Case> cases = {
      {"at the centre", {home}, kLat, false},
      {"on the widened boundary", {home}, inside, false},
      {"just beyond it", {home}, outside, true},
      {"far away", {home}, farLat, true},
      {"outside one region, inside the other", {home, nearFar}, farLat, false},
      {"outside both", {home, nearFar}, kLat + 0.1, true},
      {"no place at all", {}, farLat, false},
  };
  // Started once, before the cases set their places, so the runner has to ask the trigger for them
  // at each reading.
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trigger->setPlaces(c.places);
    // Fires and events pile up over the cases, so each case checks the growth and not the total.
    const std::size_t firesBefore = fires.fires().size();
    const std::size_t eventsBefore = detailsOf(EventType::TriggerFired).size();
    injectSignificantChange(c.latitude, kLon);
    const auto all = fires.fires();
    // An unsatisfied reading fires too. The assertion also guards the back() call below from an
    // empty list.
    ASSERT_EQ(all.size(), firesBefore + 1);
    const auto& fire = all.back();
    EXPECT_EQ(fire->triggersSatisfied(), c.farther);
    EXPECT_EQ(fire->confidenceLevel(), ConfidenceLevel::Medium);
    ASSERT_EQ(fire->triggersFired().size(), 1u);
    EXPECT_EQ(fire->triggersFired()[0]->confidenceLevel(), ConfidenceLevel::Medium);
    EXPECT_EQ(fire->triggersFired()[0]->places(), c.places);  // all of them, not widened
    // Only a satisfied fire adds an event; the other cases leave the count as it was.
    EXPECT_EQ(detailsOf(EventType::TriggerFired).size(), eventsBefore + (c.farther ? 1 : 0));
  }
  EXPECT_TRUE(fires.allOnLibraryQueue());
}

// No edge detection: every reading outside fires and records an event.
TEST_F(FartherThanTriggerRunnerTest, EveryOutsideReadingFiresAndRecords) {
  start();
  // Readings at 0.10, 0.11 and 0.12 degrees north, about 11 to 13 km out, with none inside between
  // them. A runner that fired only on crossing the boundary would give one fire here.
  for (int i = 0; i < 3; ++i) injectSignificantChange(kLat + 0.1 + 0.01 * i, kLon);
  EXPECT_EQ(fires.satisfied(), (std::vector<bool>{true, true, true}));
  const auto events = detailsOf(EventType::TriggerFired);
  ASSERT_EQ(events.size(), 3u);
  for (const auto& details : events) {
    // The event carries the trigger's own details with the source added.
    EXPECT_EQ(details, JsonValue::object(
                           {{"triggerType", "Fake"}, {"radius", "2000.0"}, {"source", "FartherThanTriggerRunner"}}));
  }
}

// It listens without asking for positioning: readings that another client's request brings count.
TEST_F(FartherThanTriggerRunnerTest, PassiveReadingsCountWithoutStartingPositioning) {
  start();
  // Only the significant-change service runs after the start, so what sets positioning going below
  // is the other client's request.
  EXPECT_FALSE(locationManager()->isRunning());
  EXPECT_TRUE(significant()->isRunning());
  auto other = std::make_shared<FartherThanAllRegionsDetector>();  // any callback will do
  onQueue([&] { locationManager()->requestLocationUpdatesWith(std::make_shared<LocationRequest>(-1.0, other)); });
  // These go through the location manager and not the significant-change service, so the two fires
  // show that the runner listens there as well.
  injectReading(kLat + 0.1, kLon);
  injectReading(kLat, kLon);
  EXPECT_EQ(fires.satisfied(), (std::vector<bool>{true, false}));
  // Ends the request the test made itself; the runner holds none of its own.
  onQueue([&] { locationManager()->removeLocationUpdatesFor(other); });
}

TEST_F(FartherThanTriggerRunnerTest, StartAndStop) {
  EXPECT_EQ(runner->state(), TriggerRunnerState::Stopped);
  EXPECT_EQ(runner->desc(), "FartherThanTriggerRunner");
  start();
  start();  // only logs
  EXPECT_EQ(runner->state(), TriggerRunnerState::Started);
  // Still one of each after the second start, so a reading is not delivered twice. The trace
  // agrees: the detector's start line appears once between the runner's two.
  EXPECT_EQ(significant()->callbackCount(), 1u);
  EXPECT_EQ(locationManager()->listenerCount(), 1u);
  EXPECT_EQ(trace.containing("FartherThan"), (std::vector<std::string>{"debug FartherThanTriggerRunner.start",
                                                                       "debug FartherThanAllRegionsDetector.start",
                                                                       "debug FartherThanTriggerRunner.start"}));
  // Drops the start lines, so the next trace check sees only what the stops write.
  trace.clear();
  stop();
  stop();  // stops the detector again, which unsubscribes from nothing
  EXPECT_EQ(runner->state(), TriggerRunnerState::Stopped);
  EXPECT_EQ(significant()->callbackCount(), 0u);
  EXPECT_FALSE(significant()->isRunning());
  EXPECT_EQ(locationManager()->listenerCount(), 0u);
  EXPECT_EQ(
      trace.containing("FartherThan"),
      (std::vector<std::string>{"debug FartherThanTriggerRunner.stop", "debug FartherThanAllRegionsDetector.stop",
                                "debug FartherThanTriggerRunner.stop", "debug FartherThanAllRegionsDetector.stop"}));
  // Nothing reaches a callback any more, even a reading handed to the detector directly.
  injectSignificantChange(kLat + 0.1, kLon);
  // The reading would satisfy the condition, so an empty log shows that the stop took effect and
  // that no event was recorded either.
  EXPECT_TRUE(fires.fires().empty());
  EXPECT_TRUE(detailsOf(EventType::TriggerFired).empty());
  // And it starts again.
  start();
  // The same reading as after the stop now fires once, with no fire left over from the stopped
  // period.
  injectSignificantChange(kLat + 0.1, kLon);
  EXPECT_EQ(fires.satisfied(), (std::vector<bool>{true}));
}

// A fire callback that stops the runner and drops the last reference to it is safe.
TEST_F(FartherThanTriggerRunnerTest, FireThatStopsTheRunner) {
  int calls = 0;
  onQueue([&] {
    runner->start(
        [&](const std::shared_ptr<TriggerRunnerFireArgs>&) {
          ++calls;
          runner->stop();
          // Drops the fixture's reference while the runner's callback is still executing, so the
          // code that resumes afterwards cannot rely on it.
          runner.reset();
        },
        context, nullptr);
  });
  injectSignificantChange(kLat + 0.1, kLon);
  // A second reading outside the region; a subscription that survived the stop would raise the
  // count to 2.
  injectSignificantChange(kLat + 0.1, kLon);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(significant()->callbackCount(), 0u);
}

// Calls the check directly, without starting the detector. The region is used as given, not
// widened: 0.01 degree is about 1.1 km, beyond its 100 m, while the centre itself gives false.
TEST(FartherThanAllRegionsDetectorTest, CheckRegionIsTrueOutsideOnly) {
  FartherThanAllRegionsDetector detector;
  const CircularRegion region(std::make_shared<Location>(kLat, kLon), 100.0);
  EXPECT_FALSE(detector.checkRegion(region, Location(kLat, kLon)));
  EXPECT_TRUE(detector.checkRegion(region, Location(kLat + 0.01, kLon)));
}

}  // namespace
