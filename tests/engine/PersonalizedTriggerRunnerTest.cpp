/*
 * Checks the runner for personalized places from three sides: as a trigger runner that is started
 * and stopped, as the detection strategy its collector asks about visits, and as the receiver of
 * place transitions. A recording collector takes the place of a real one, so the tests call the
 * strategy directly and take the transition callback out of the bag the runner handed over. Places
 * come from the repository, service answers from a loopback server, and trigger records from the
 * log files of the simulated world. Calls into the runner go through the library's queue.
 */
#include "engine/PersonalizedTriggerRunnerEnterExit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "detection/DetectionTestSupport.h"
#include "detection/PlaceDetectionStrategyResult.h"
#include "engine/RecordingCollector.h"
#include "events/EventTestHelpers.h"
#include "events/SdkEventRecorder.h"
#include "events/KeltoEventDataRecorder.h"
#include "foundation/ServicesTestSupport.h"
#include "foundation/SdkAppContext.h"
#include "kelto/LocationPlatform.h"
#include "places/PersonalizedPlacesRepository.h"
#include "kelto/testing/SimWorld.h"
#include "sensing/VisitCallbackParams.h"
#include "support/LoopbackServer.h"
#include "support/GraphParts.h"
#include "support/BareRunnerContext.h"

namespace kelto {
namespace {

using testing::LoopbackReply;
using testing::LoopbackServer;
using testing::RecordingCollector;
using testing::TracedEvents;

constexpr double kHomeLatitude = 48.137154;
constexpr double kHomeLongitude = 11.576124;

// Passes the repository a JSON text with a single "home" entry, the type the trigger of
// makeRunner() asks for. The repository outlives the call, so a test that needs an empty store has
// to check that before it stores anything.
void storeHome(double radius) {
  kelto::testing::placesRepository()->updatePersonalizedPlaces(
      JsonValue::object(
          {{"home",
            JsonValue::object({{"latitude", kHomeLatitude}, {"longitude", kHomeLongitude}, {"radius", radius}})}})
          .write(false)
          .text.value());
}

std::shared_ptr<VisitLocationPullerArgs> arrivalAt(double latitude, double longitude,
                                                   std::vector<std::shared_ptr<LocationChangedArgs>> readings = {}) {
  // The distant future leaves the visit open, as for someone who has arrived and not left. The
  // readings stay empty for a first check, which comes before any pull.
  auto visit = std::make_shared<VisitCallbackParams>(latitude, longitude, 20.0, 1772438000.0, kDistantFuture);
  return std::make_shared<VisitLocationPullerArgs>(visit, std::move(readings));
}

// The largest latitude north of home still strictly nearer than 1000 m by the library's own
// distance; the next double up is not.
double lastLatitudeInside() {
  const Location home(kHomeLatitude, kHomeLongitude);
  // Bisection between a point at distance 0 and one 0.1 degrees north, about 11 km away. The
  // inside end stays nearer than 1000 m and the outside end does not, so when no double is left
  // between them, inside is the last one that counts as near.
  double inside = kHomeLatitude, outside = kHomeLatitude + 0.1;
  while (std::nextafter(inside, outside) < outside) {
    const double middle = inside + (outside - inside) / 2;
    // A middle that rounds onto one of the ends would no longer narrow the range, and the loop
    // would not end.
    if (middle <= inside || middle >= outside) break;
    (home.distanceFromLocation(Location(middle, kHomeLongitude)) < 1000.0 ? inside : outside) = middle;
  }
  return inside;
}

// Runs visitOccurred() on the library's queue and hands back its answer. The callback writes to
// locals by reference, which relies on the strategy answering before it returns. Without an answer
// the result is null, so callers assert it first.
std::shared_ptr<PlaceDetectionStrategyResult> firstCheck(IPlaceDetectionStrategy& strategy,
                                                         const std::shared_ptr<VisitLocationPullerArgs>& args) {
  std::shared_ptr<PlaceDetectionStrategyResult> answer;
  int calls = 0;
  testing::onLibraryQueue([&] {
    strategy.visitOccurred(args, [&](const std::shared_ptr<PlaceDetectionStrategyResult>& r) {
      answer = r;
      ++calls;
    });
  });
  EXPECT_EQ(calls, 1);  // answered before the call returns, once
  return answer;
}

class PersonalizedTriggerRunnerTest : public ::testing::Test {
 protected:
  PersonalizedTriggerRunnerTest() { SdkEventRecorder::isTesting = true; }

  std::shared_ptr<PersonalizedTriggerRunnerEnterExit> makeRunner(TransitionType transition = TransitionType::Enter) {
    // The trigger member follows the newest runner. A test that makes two runners and then reads
    // it gets the trigger of the second. All runners share the one collector.
    trigger = std::make_shared<PersonalizedPlaceTrigger>(PersonalizedPlaceType::Home, transition);
    return std::make_shared<PersonalizedTriggerRunnerEnterExit>(trigger, collector);
  }

  std::vector<JsonValue> triggerFiredRecords() const {
    // Records still waiting in the recorder would be missing from the files read below, so they
    // are written out first.
    SdkEventRecorder::instance().eventRecorder()->eventRecorder().flushSync();
    std::vector<JsonValue> found;
    for (auto& record : testing::recordsUnder(world.documentsDirectory() + "/logs")) {
      if (record["event_type"].asInt() == 13) found.push_back(record);
    }
    return found;
  }

  // Declared before the world because the configuration reads its address while the world is
  // built, and so that it is still there when the world is torn down.
  LoopbackServer server;
  platform::SimWorld world{platform::SimWorld::Options::withConfig(
      [this](PlatformConfig& config) { config.personalizedPlacesDetectorBaseUrl = server.baseUrl(); })};
  TracedEvents events;
  // Ends the cycle a runner left started forms with its collector.
  struct StopAtEnd {
    std::shared_ptr<RecordingCollector>& collector;
    ~StopAtEnd() { collector->bags.clear(); }
  };
  std::shared_ptr<RecordingCollector> collector = std::make_shared<RecordingCollector>();
  std::shared_ptr<PersonalizedPlaceTrigger> trigger;
  // Must come after the collector: members are destroyed in reverse order, so the bags are cleared
  // while the referenced pointer still exists. A started runner holds the collector, whose bag
  // holds the runner as its strategy, and neither would be freed otherwise.
  StopAtEnd stopAtEnd{collector};
  std::vector<std::shared_ptr<TriggerRunnerFireArgs>> fires;
  ITriggerRunner::FireCallback recordFire = [this](const std::shared_ptr<TriggerRunnerFireArgs>& args) {
    fires.push_back(args);
  };
};

TEST_F(PersonalizedTriggerRunnerTest, StartsItsCollectorOnceWithItselfAsTheStrategy) {
  auto runner = makeRunner();
  auto other = makeRunner();
  EXPECT_EQ(runner->state(), TriggerRunnerState::Stopped);

  testing::onLibraryQueue([&] { runner->start(recordFire, std::make_shared<testing::BareRunnerContext>(), nullptr); });
  testing::onLibraryQueue([&] {
    // A second start without a stop is ignored as a whole: the first callback stays and the
    // collector is not started again.
    runner->start([](const auto&) { ADD_FAILURE() << "the second start's callback was taken"; },
                  std::make_shared<testing::BareRunnerContext>(), nullptr);
  });
  testing::onLibraryQueue([&] { other->start(recordFire, std::make_shared<testing::BareRunnerContext>(), nullptr); });

  // One bag for each runner, although start was called three times.
  ASSERT_EQ(collector->bags.size(), 2u);
  const auto bag = collector->bags[0];
  const std::string otherSource = collector->bags[1]->outerLogSource();
  EXPECT_EQ(runner->state(), TriggerRunnerState::Started);
  // The cast turns the runner into the interface the bag holds, so both sides point to the same
  // base of the one object.
  EXPECT_EQ(bag->placeDetectionStrategy().get(), static_cast<IPlaceDetectionStrategy*>(runner.get()));
  EXPECT_EQ(bag->timeToPullLocation(), 120.0);
  EXPECT_EQ(bag->accuracyOfLocation(), LocationAccuracy::best);
  EXPECT_NE(bag->outerLogSource().find("PersonalizedTriggerRunnerEnterExit"), std::string::npos);
  // Two runners of the same class must be told apart in the log, so the class name alone is not
  // enough.
  EXPECT_NE(bag->outerLogSource(), otherSource);

  testing::onLibraryQueue([&] { runner->stop(); });
  EXPECT_EQ(runner->state(), TriggerRunnerState::Stopped);
  EXPECT_EQ(collector->stops, 1);
  EXPECT_EQ(runner->desc(), "PersonalizedTriggerRunnerEnterExit");
  testing::onLibraryQueue([&] { runner->start(recordFire, std::make_shared<testing::BareRunnerContext>(), nullptr); });
  // Starts that reached the collector: the runner, the other one, and the runner again after its
  // stop. The ignored start is not among them.
  EXPECT_EQ(collector->starts, 3);
}

TEST_F(PersonalizedTriggerRunnerTest, TheFirstCheckPullsOnlyForVisitsStrictlyNearerThanOneKilometre) {
  auto runner = makeRunner();
  const double inside = lastLatitudeInside();
  // The very next double north of the last near latitude, so the two cases differ by the smallest
  // possible step and pin the limit as strict.
  const double outside = std::nextafter(inside, 90.0);

  const struct {
    const char* name;
    double storedRadius;  // none stored when negative
    double visitLatitude;
    ConfidenceLevel expected;
  } cases[] = {
      {"NothingStored", -1, kHomeLatitude, ConfidenceLevel::High},
      {"AtHome", 100, kHomeLatitude, ConfidenceLevel::Low},
      {"JustInside", 100, inside, ConfidenceLevel::Low},
      {"AtOneKilometre", 100, outside, ConfidenceLevel::High},
      // The stored radius takes no part, however wide.
      {"InsideAWideRadius", 5000, kHomeLatitude + 0.02, ConfidenceLevel::High},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read from the store at every visit.
    if (c.storedRadius >= 0) storeHome(c.storedRadius);
    const auto answer = firstCheck(*runner, arrivalAt(c.visitLatitude, kHomeLongitude));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->confidence(), c.expected);
    EXPECT_TRUE(answer->places().empty());
  }
  // The first check works from the stored place alone; the service is asked only in the second.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PersonalizedTriggerRunnerTest, EverySecondCheckAsksTheServiceAnew) {
  storeHome(100);
  // The replies are used up in order. Both checks send the same visit and position, so an answer
  // kept from the first would show up as a missing second request.
  server.replySequence("/personalized_places/detect",
                       {testing::replyOf(200, R"({"place":{"type":"Home","confidence":"Low"}})"),
                        testing::replyOf(200, R"({"place":{"type":"Work","confidence":"High"}})")});
  auto runner = makeRunner();
  std::vector<std::shared_ptr<PlaceDetectionStrategyResult>> answers;

  for (int i = 0; i < 2; ++i) {
    testing::onLibraryQueue([&] {
      runner->moreAccurateLocationPulled(
          arrivalAt(kHomeLatitude, kHomeLongitude, {testing::pulled(kHomeLatitude, kHomeLongitude, world.now())}),
          [&](const std::shared_ptr<PlaceDetectionStrategyResult>& r) { answers.push_back(r); });
    });
    ASSERT_TRUE(world.runUntilIdle());
  }

  EXPECT_EQ(server.requests("/personalized_places/detect").size(), 2u);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]->confidence(), ConfidenceLevel::Low);
  ASSERT_EQ(answers[0]->places().size(), 1u);
  // The answer carries the stored home; the service reply names only a type and a confidence.
  EXPECT_EQ(answers[0]->places()[0]->location()->latitude(), kHomeLatitude);
  // The service says Work, which is not the type this trigger watches, so no place is given while
  // the confidence is passed on.
  EXPECT_EQ(answers[1]->confidence(), ConfidenceLevel::High);
  EXPECT_TRUE(answers[1]->places().empty());
}

TEST_F(PersonalizedTriggerRunnerTest, ATransitionWithPlacesRecordsTriggerFiredThenFiresOnce) {
  storeHome(100);
  auto runner = makeRunner();
  const Date now = world.now();
  std::size_t recordedBeforeFire = 0;
  testing::onLibraryQueue([&] {
    runner->start(
        [&](const std::shared_ptr<TriggerRunnerFireArgs>& args) {
          // Counted inside the callback, so a 1 proves that the record was made before the fire
          // and not merely by the end of the test.
          recordedBeforeFire = triggerFiredRecords().size();
          fires.push_back(args);
        },
        std::make_shared<testing::BareRunnerContext>(), nullptr);
  });
  const auto home = trigger->getPlaces();
  ASSERT_EQ(home.size(), 1u);
  // Kept as a copy so that it can still be called after the stop, as a late transition would do.
  const auto transition = collector->bag()->transitionOccuredCallback();

  testing::onLibraryQueue([&] {
    // A transition without places must neither fire nor leave a record, even at High confidence.
    transition(std::make_shared<PlaceTransitionArgs>(std::vector<std::shared_ptr<Place>>{}, ConfidenceLevel::High));
  });
  EXPECT_TRUE(fires.empty());
  // Confidence is no filter here: Undetermined still fires, and it is handed on unchanged to the
  // arguments and to the fired trigger.
  testing::onLibraryQueue(
      [&] { transition(std::make_shared<PlaceTransitionArgs>(home, ConfidenceLevel::Undetermined)); });

  ASSERT_EQ(fires.size(), 1u);
  EXPECT_EQ(recordedBeforeFire, 1u);
  const auto& fire = fires[0];
  EXPECT_TRUE(fire->triggersSatisfied());
  EXPECT_EQ(fire->confidenceLevel(), ConfidenceLevel::Undetermined);
  EXPECT_EQ(fire->timestamp(), now);
  ASSERT_EQ(fire->triggersFired().size(), 1u);
  EXPECT_EQ(fire->triggersFired()[0]->places(), home);
  EXPECT_EQ(fire->triggersFired()[0]->confidenceLevel(), ConfidenceLevel::Undetermined);
  EXPECT_EQ(fire->triggersFired()[0]->timestamp(), now);
  const auto records = triggerFiredRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["details"], trigger->details());

  // Stopped: the line only.
  testing::onLibraryQueue([&] { runner->stop(); });
  testing::onLibraryQueue([&] { transition(std::make_shared<PlaceTransitionArgs>(home, ConfidenceLevel::High)); });
  EXPECT_EQ(fires.size(), 1u);
  EXPECT_EQ(triggerFiredRecords().size(), 1u);
  // One line for each of the three transitions: the empty one, the one that fired and the one
  // after the stop.
  EXPECT_EQ(events.withTag("PersonalizedTriggerRunnerEnterExit", "fireTriggerOnLastPlaceEntered").size(), 3u);
}

TEST_F(PersonalizedTriggerRunnerTest, TheCollectorsCallbackDoesNotKeepADroppedRunnerAlive) {
  auto runner = makeRunner();
  testing::onLibraryQueue([&] { runner->start(recordFire, std::make_shared<testing::BareRunnerContext>(), nullptr); });
  const auto transition = collector->bag()->transitionOccuredCallback();
  std::weak_ptr<PersonalizedTriggerRunnerEnterExit> weak = runner;
  // The stop has to come first, as a started runner is still held through the collector's bag.
  // After it, the copied callback is the only thing that could keep the runner alive.
  testing::onLibraryQueue([&] { runner->stop(); });
  runner.reset();

  EXPECT_TRUE(weak.expired());
  // With the runner gone the callback must do nothing, although this transition would have fired
  // on a living, started runner if it had places.
  testing::onLibraryQueue(
      [&] { transition(std::make_shared<PlaceTransitionArgs>(trigger->getPlaces(), ConfidenceLevel::High)); });
  EXPECT_TRUE(fires.empty());
}

}  // namespace
}  // namespace kelto
