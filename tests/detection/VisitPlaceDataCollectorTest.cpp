#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "detection/EnterVisitPlaceDataCollector.h"
#include "detection/ExitVisitPlaceDataCollector.h"
#include "api/PlaceArchives.h"
#include "events/SdkEventRecorder.h"
#include "foundation/OperationDispatcher.h"
#include "kelto/CustomGeofence.h"
#include "kelto/testing/SimWorld.h"
#include "runtime/SdkComponents.h"
#include "runtime/SdkRunnerContext.h"
#include "state/RecipeStateManager.h"
#include "support/LogText.h"
#include "runtime/ProcessGraph.h"

namespace kelto {
namespace {

// Answers the first check with a confidence and the second with places; notes what it was asked.
class ScriptedStrategy final : public IPlaceDetectionStrategy {
 public:
  // Low makes the collector go on to a location pull and a second check. Tests that want the
  // report straight after the first check set High.
  ConfidenceLevel firstAnswer = ConfidenceLevel::Low;
  std::vector<std::shared_ptr<Place>> secondPlaces;
  int firstAsked = 0;
  int secondAsked = 0;
  // How many readings the second check was handed, which shows that those injected during the pull
  // reached the strategy.
  std::size_t readingsSeen = 0;

  // The completion runs inside the call, so the collector gets its answer before `visitOccurred`
  // has returned. No pull has taken place at this point, so the arguments must carry no readings.
  void visitOccurred(const std::shared_ptr<VisitLocationPullerArgs>& args, Completion done) override {
    ++firstAsked;
    EXPECT_TRUE(args->locationChangedArgs().empty());
    done(std::make_shared<PlaceDetectionStrategyResult>(std::vector<std::shared_ptr<Place>>{}, firstAnswer));
  }
  // Medium is fixed here so that a transition resulting from the second check can be told from one
  // resulting from a High first answer.
  void moreAccurateLocationPulled(const std::shared_ptr<VisitLocationPullerArgs>& args, Completion done) override {
    ++secondAsked;
    readingsSeen = args->locationChangedArgs().size();
    done(std::make_shared<PlaceDetectionStrategyResult>(secondPlaces, ConfidenceLevel::Medium));
  }
};

struct Transition {
  std::size_t places;
  ConfidenceLevel confidence;
};

class VisitPlaceDataCollectorTest : public ::testing::Test {
 protected:
  // `world` is built before `m` and `shown`, so the configuration lambda may only store the
  // presenter and must not touch those members itself. The presenter uses them later, when a
  // notification is shown, and takes the lock because that may happen off the test's thread.
  VisitPlaceDataCollectorTest()
      : world(platform::SimWorld::Options::withConfig([this](PlatformConfig& config) {
          config.infoDictionary.set("brisko:sendDebugNotifications", JsonValue(true));
          config.notificationPresenter = [this](const std::string& body) {
            std::lock_guard<std::mutex> lock(m);
            shown.push_back(body);
          };
        })) {
    SdkEventRecorder::isTesting = true;
    context = std::make_shared<SdkRunnerContext>("r1", ProcessGraph::shared());
    world.runUntilIdle();
  }

  // Returns once the world is idle, so blocks may capture the test's locals by reference. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void onQueue(const std::function<void()>& block) {
    DefaultOperationDispatcher::dispatch<void>(block);
    ASSERT_TRUE(world.runUntilIdle());
  }

  // Each call makes a new bag over the same strategy and store. The 120.0 is the length of the
  // pull in seconds and the -1.0 is the accuracy it asks for, as the pull test below checks.
  std::shared_ptr<VisitPlaceDetectorStartBag> bag() {
    return std::make_shared<VisitPlaceDetectorStartBag>(
        context, "client",
        [this](const std::shared_ptr<PlaceTransitionArgs>& a) {
          transitions.push_back({a->places().size(), a->confidence()});
        },
        strategy, 120.0, -1.0, store);
  }

  // The visit carries one time and no departure, which makes it an arrival. `depart` passes a
  // second time, so its visit began 600 seconds ago and ends now.
  void arrive() {
    world.location().injectVisit({52.52, 13.405}, 20.0, world.now());
    ASSERT_TRUE(world.runUntilIdle());
  }
  void depart() {
    world.location().injectVisit({52.52, 13.405}, 20.0, world.now() - 600, world.now());
    ASSERT_TRUE(world.runUntilIdle());
  }
  // All readings share one place and time and go in as a single batch, so the count is the only
  // thing a test can vary.
  void readings(int count) {
    std::vector<PlatformPosition> batch(count);
    for (auto& p : batch) {
      p.coordinate = {52.52, 13.405};
      p.timestamp = world.now();
      p.horizontalAccuracy = 5.0;
    }
    world.location().injectLocations(batch);
    ASSERT_TRUE(world.runUntilIdle());
  }
  bool positioning() { return world.location().managerState(0).updatingLocation; }
  double accuracy() { return world.location().managerState(0).desiredAccuracy; }
  // Takes the texts out as well as returning them, so a second call sees just what was shown since
  // the first.
  std::vector<std::string> takeShown() {
    std::lock_guard<std::mutex> lock(m);
    return std::exchange(shown, {});
  }

  // Declared first, so it is built before the context that runs over it and destroyed after it.
  platform::SimWorld world;
  std::mutex m;
  std::vector<std::string> shown;
  std::shared_ptr<SdkRunnerContext> context;
  std::shared_ptr<ScriptedStrategy> strategy = std::make_shared<ScriptedStrategy>();
  std::shared_ptr<RecipeStateManager> store = std::make_shared<RecipeStateManager>("r1");
  std::vector<Transition> transitions;
  std::shared_ptr<Place> place = std::make_shared<CustomGeofence>(52.52, 13.405, 100.0, "g1");
};

TEST_F(VisitPlaceDataCollectorTest, AConclusiveFirstAnswerReportsAtOnceWithoutAPull) {
  auto collector = std::make_shared<EnterVisitPlaceDataCollector>();
  strategy->firstAnswer = ConfidenceLevel::High;
  onQueue([&] { collector->start(bag()); });
  arrive();
  EXPECT_EQ(takeShown(), (std::vector<std::string>{"Checking for places around you. (r1)",
                                                   "No matching places found around you. (r1)",
                                                   "No matching places found around you. (r1)"}));
  ASSERT_EQ(transitions.size(), 1u);
  EXPECT_EQ(transitions[0].places, 0u);
  EXPECT_EQ(transitions[0].confidence, ConfidenceLevel::High);
  EXPECT_EQ(strategy->secondAsked, 0);
  EXPECT_FALSE(positioning());
}

TEST_F(VisitPlaceDataCollectorTest, AnInconclusiveFirstAnswerPullsAtBestAccuracyThenAsksAgainUnderAWakeLock) {
  auto collector = std::make_shared<EnterVisitPlaceDataCollector>();
  strategy->secondPlaces = {place, place};
  onQueue([&] { collector->start(bag()); });
  EXPECT_EQ(collector->description(), "EnterVisitPlaceDataCollector:client");
  arrive();
  EXPECT_TRUE(positioning());
  EXPECT_EQ(accuracy(), -1.0);
  readings(3);
  world.advance(119.0);
  EXPECT_EQ(strategy->secondAsked, 0);
  world.advance(1.0);
  EXPECT_EQ(strategy->secondAsked, 1);
  EXPECT_EQ(strategy->readingsSeen, 3u);
  EXPECT_EQ(takeShown(), (std::vector<std::string>{"Checking for places around you. (r1)",
                                                   "Found 2 matching places around you. (r1)"}));
  ASSERT_EQ(transitions.size(), 1u);
  EXPECT_EQ(transitions[0].places, 2u);
  EXPECT_EQ(transitions[0].confidence, ConfidenceLevel::Medium);
  // The pull's request and the wake lock are both gone.
  EXPECT_FALSE(positioning());
}

TEST_F(VisitPlaceDataCollectorTest, StopDuringAPullEndsItWithoutASecondCheck) {
  auto collector = std::make_shared<EnterVisitPlaceDataCollector>();
  onQueue([&] { collector->start(bag()); });
  arrive();
  readings(2);
  onQueue([&] { collector->stop(); });
  // 300 seconds is well past the 120 of the pull, so a timer that survived the stop would have
  // asked the strategy again by now.
  world.advance(300.0);
  EXPECT_EQ(strategy->secondAsked, 0);
  EXPECT_TRUE(transitions.empty());
  EXPECT_FALSE(positioning());
  EXPECT_EQ(collector->description(), "EnterVisitPlaceDataCollector:NotStarted");
}

TEST_F(VisitPlaceDataCollectorTest, ARepeatedStartSubscribesOnceAndDeparturesDoNotReachTheArrivalSide) {
  auto collector = std::make_shared<EnterVisitPlaceDataCollector>();
  strategy->firstAnswer = ConfidenceLevel::High;
  onQueue([&] {
    collector->start(bag());
    // A second subscription would make the single arrival below ask the strategy twice, and
    // `firstAsked` would be 2.
    collector->start(bag());
  });
  depart();
  EXPECT_EQ(strategy->firstAsked, 0);
  EXPECT_TRUE(takeShown().empty());
  arrive();
  EXPECT_EQ(strategy->firstAsked, 1);
}

TEST_F(VisitPlaceDataCollectorTest, DepartureReportsThePlacesOfTheLastArrivalOnceAndKeepsThemInTheStore) {
  // The exit collector is built around an enter collector, whose result after an arrival becomes
  // the list to report at the next departure.
  auto exit = std::make_shared<ExitVisitPlaceDataCollector>(std::make_shared<EnterVisitPlaceDataCollector>());
  strategy->secondPlaces = {place};
  onQueue([&] { exit->start(bag()); });
  arrive();
  readings(1);
  world.advance(120.0);
  // Remembered and stored, not reported.
  EXPECT_TRUE(transitions.empty());
  // Reads the store directly under the collector's name and key. Changing either string in the
  // collector would lose lists that an earlier process stored.
  auto stored = store->getArrayValue("ExitVisitPlaceDataCollector", "lastPlacesEntered").valuesAs<CustomGeofence>();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->customIdentifier(), "g1");

  depart();
  ASSERT_EQ(transitions.size(), 1u);
  EXPECT_EQ(transitions[0].places, 1u);
  EXPECT_EQ(transitions[0].confidence, ConfidenceLevel::Medium);
  // The key itself must be gone after the report, not merely hold an empty list.
  EXPECT_FALSE(store->getValue("ExitVisitPlaceDataCollector", "lastPlacesEntered").value().has_value());
  depart();
  ASSERT_EQ(transitions.size(), 2u);
  // With nothing remembered, a departure is still reported, with zero places. The list was used up
  // by the first departure and is not repeated.
  EXPECT_EQ(transitions[1].places, 0u);
  EXPECT_FALSE(positioning());
}

TEST_F(VisitPlaceDataCollectorTest, ACollectorStartedOverAStoredListReportsItAtTheNextDeparture) {
  // What an earlier process left in the recipe's store.
  store->saveArrayValue("ExitVisitPlaceDataCollector", "lastPlacesEntered", std::vector<std::shared_ptr<Place>>{place});
  auto exit = std::make_shared<ExitVisitPlaceDataCollector>(std::make_shared<EnterVisitPlaceDataCollector>());
  onQueue([&] { exit->start(bag()); });
  // The list is restored by `start` itself, before any visit, so the save above has to come first.
  ASSERT_EQ(exit->lastPlacesEntered().size(), 1u);
  EXPECT_EQ(exit->lastPlacesEntered()[0]->description(), "g1");
  depart();
  ASSERT_EQ(transitions.size(), 1u);
  EXPECT_EQ(transitions[0].places, 1u);
}

TEST_F(VisitPlaceDataCollectorTest, AStoredListIsBoundedByWhatATriggerCanHoldWithOneLine) {
  const struct {
    std::size_t stored;
    std::size_t reported;
    std::size_t lines;
  } cases[] = {{1000, 1000, 0}, {1001, 1000, 1}, {5000, 1000, 1}};
  std::size_t lines = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " stored");
    std::vector<std::shared_ptr<Place>> many;
    for (std::size_t i = 0; i < c.stored; ++i) {
      many.push_back(std::make_shared<CustomGeofence>(52.52, 13.405, 100.0, "g" + std::to_string(i)));
    }
    store->saveArrayValue("ExitVisitPlaceDataCollector", "lastPlacesEntered", many);
    transitions.clear();
    auto exit = std::make_shared<ExitVisitPlaceDataCollector>(std::make_shared<EnterVisitPlaceDataCollector>());
    onQueue([&] { exit->start(bag()); });
    ASSERT_EQ(exit->lastPlacesEntered().size(), c.reported);
    EXPECT_EQ(exit->lastPlacesEntered().front()->description(), "g0");
    EXPECT_EQ(exit->lastPlacesEntered().back()->description(), "g999");
    depart();
    ASSERT_EQ(transitions.size(), 1u);
    EXPECT_EQ(transitions[0].places, c.reported);
    lines += c.lines;
    EXPECT_EQ(testing::countOccurrences(testing::logText(),
                                        "ExitVisitPlaceDataCollector.restoreState : kept the first "
                                        "1000 of "),
              lines);
    onQueue([&] { exit->stop(); });
  }
}

TEST_F(VisitPlaceDataCollectorTest, StopErasesTheRememberedPlaces) {
  auto exit = std::make_shared<ExitVisitPlaceDataCollector>(std::make_shared<EnterVisitPlaceDataCollector>());
  strategy->secondPlaces = {place};
  onQueue([&] { exit->start(bag()); });
  arrive();
  readings(1);
  world.advance(120.0);
  ASSERT_EQ(exit->lastPlacesEntered().size(), 1u);
  // Stop clears both the list in memory and its stored copy, so a later start has nothing to
  // restore. That differs from a process that ends without stopping, whose list stays for the next
  // one.
  onQueue([&] { exit->stop(); });
  EXPECT_TRUE(exit->lastPlacesEntered().empty());
  EXPECT_FALSE(store->getValue("ExitVisitPlaceDataCollector", "lastPlacesEntered").value().has_value());
  EXPECT_EQ(exit->description(), "ExitVisitPlaceDataCollector:NotStarted");
}

}  // namespace
}  // namespace kelto
