/*
 * Checks the runner for points of interest through its two detection steps and its firing. The
 * arrival check is called directly and must answer without the network; the second check goes
 * through the real detector to a loopback server. For firing, a recording collector keeps the bag
 * the runner hands over, and the test calls the transition callback from it. Debug notifications
 * and trigger records are gathered as well, because their order relative to the answers and the
 * fire is part of what is checked.
 */
#include "engine/PoiTriggerRunner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "detection/DetectionTestSupport.h"
#include "detection/PoiPlaceOnServerDetector.h"
#include "engine/RecordingCollector.h"
#include "events/EventTestHelpers.h"
#include "events/KeltoEventDataRecorder.h"
#include "events/SdkEventRecorder.h"
#include "foundation/ServicesTestSupport.h"
#include "kelto/LocationPlatform.h"
#include "kelto/PoiPlace.h"
#include "kelto/testing/SimWorld.h"
#include "sensing/VisitCallbackParams.h"
#include "support/LoopbackServer.h"
#include "support/BareRunnerContext.h"

namespace kelto {
namespace {

using testing::LoopbackServer;
using testing::RecordingCollector;
using testing::TracedEvents;

// The spot is fixed, since these tests vary only the readings. The distant future leaves the visit
// open, as for an arrival without a departure.
std::shared_ptr<VisitLocationPullerArgs> arrivalWith(std::vector<std::shared_ptr<LocationChangedArgs>> readings) {
  auto visit = std::make_shared<VisitCallbackParams>(40.7, -74.0, 20.0, 1772438000.0, kDistantFuture);
  return std::make_shared<VisitLocationPullerArgs>(visit, std::move(readings));
}

class PoiTriggerRunnerTest : public ::testing::Test {
 protected:
  PoiTriggerRunnerTest() { SdkEventRecorder::isTesting = true; }

  std::shared_ptr<PoiTriggerRunner> makeRunner() {
    // The detector is new for each runner, while the trigger and the collector are the fixture's,
    // so the tests can inspect both.
    return std::make_shared<PoiTriggerRunner>(trigger, collector, std::make_shared<PoiPlaceOnServerDetector>());
  }

  std::vector<JsonValue> triggerFiredRecords() const {
    // Writes out waiting records first; the files read below would otherwise lack the newest ones.
    SdkEventRecorder::instance().eventRecorder()->eventRecorder().flushSync();
    std::vector<JsonValue> found;
    for (auto& record : testing::recordsUnder(world.documentsDirectory() + "/logs")) {
      if (record["event_type"].asInt() == 13) found.push_back(record);
    }
    return found;
  }

  // The server and the notification list come before the world because its configuration refers to
  // both, and the presenter may add to the list for as long as the world lives.
  LoopbackServer server;
  std::vector<std::string> notifications;
  platform::SimWorld world{platform::SimWorld::Options::withConfig([this](PlatformConfig& config) {
    config.poiDetectorBaseUrl = server.baseUrl();
    // Switches on the debug notifications that the second check is expected to send; the presenter
    // below collects their texts.
    config.infoDictionary.set("brisko:sendDebugNotifications", true);
    config.notificationPresenter = [this](const std::string& body) { notifications.push_back(body); };
  })};
  TracedEvents events;
  std::shared_ptr<PoiTrigger> trigger = std::make_shared<PoiTrigger>(TransitionType::Enter, PoiType::Cafe);
  std::shared_ptr<RecordingCollector> collector = std::make_shared<RecordingCollector>();
  // Ends the cycle a runner left started forms with its collector.
  struct StopAtEnd {
    std::shared_ptr<RecordingCollector>& collector;
    ~StopAtEnd() { collector->bags.clear(); }
  };
  // Declared after the collector, so it is destroyed first and can still reach the bags through
  // its reference.
  StopAtEnd stopAtEnd{collector};
  std::vector<std::shared_ptr<TriggerRunnerFireArgs>> fires;
};

TEST_F(PoiTriggerRunnerTest, EveryArrivalIsWorthAPullAndNoRequestIsMadeAtTheArrival) {
  auto runner = makeRunner();
  std::vector<std::shared_ptr<PlaceDetectionStrategyResult>> answers;
  testing::onLibraryQueue([&] {
    // Even a visit without arguments gets an answer, so this check cannot depend on where the
    // visit was.
    runner->visitOccurred(nullptr, [&](const auto& r) { answers.push_back(r); });
    runner->visitOccurred(arrivalWith({}), [&](const auto& r) { answers.push_back(r); });
    EXPECT_EQ(answers.size(), 2u);  // answered before each call returned
  });

  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) {
    // Low without places is the request to pull a better location, which the runner makes for any
    // arrival.
    EXPECT_EQ(answer->confidence(), ConfidenceLevel::Low);
    EXPECT_TRUE(answer->places().empty());
  }
  // Drained before counting, so a request that was only queued at the arrival would be seen too.
  ASSERT_TRUE(world.runUntilIdle());
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PoiTriggerRunnerTest, EverySecondCheckEndsWithTheLeaveNotificationThenTheDetectorsAnswer) {
  // One reply for each round: a place, an empty list and a server error. The runner must finish
  // its check in all three.
  server.replySequence("/place/detect",
                       {testing::replyOf(200, R"({"places":[{"lat":40.7,"lng":-74.0,"confidence":"High"}]})"),
                        testing::replyOf(200, R"({"places":[]})"), testing::replyOf(500, "")});
  auto runner = makeRunner();
  std::vector<std::size_t> notificationsAtAnswer;
  std::vector<std::shared_ptr<PlaceDetectionStrategyResult>> answers;

  for (int i = 0; i < 3; ++i) {
    testing::onLibraryQueue([&] {
      runner->moreAccurateLocationPulled(arrivalWith({testing::pulled(40.7, -74.0, world.now())}),
                                         [&](const std::shared_ptr<PlaceDetectionStrategyResult>& r) {
                                           // The number of notifications at the moment of the
                                           // answer. The expected 1, 2, 3 means that each round
                                           // had sent its own notification before it answered.
                                           notificationsAtAnswer.push_back(notifications.size());
                                           answers.push_back(r);
                                         });
    });
    ASSERT_TRUE(world.runUntilIdle());
  }

  EXPECT_EQ(notifications, std::vector<std::string>(3, "You may leave your location now."));
  EXPECT_EQ(notificationsAtAnswer, (std::vector<std::size_t>{1, 2, 3}));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]->confidence(), ConfidenceLevel::High);
  EXPECT_EQ(answers[0]->places().size(), 1u);
  // Compares pointers, not contents: an empty list and a failed request both give the one shared
  // empty result.
  EXPECT_EQ(answers[1], PlaceDetectionStrategyResult::emptyResult());
  EXPECT_EQ(answers[2], PlaceDetectionStrategyResult::emptyResult());
}

TEST_F(PoiTriggerRunnerTest, ATransitionWithPlacesRecordsTriggerFiredThenFiresWithAllOfThem) {
  auto runner = makeRunner();
  const Date now = world.now();
  std::size_t recordedBeforeFire = 0;
  testing::onLibraryQueue([&] {
    runner->start(
        [&](const std::shared_ptr<TriggerRunnerFireArgs>& args) {
          // Taken while the callback runs, which shows that the record exists before the owner
          // hears of the fire.
          recordedBeforeFire = triggerFiredRecords().size();
          fires.push_back(args);
        },
        std::make_shared<testing::BareRunnerContext>(), nullptr);
  });
  testing::onLibraryQueue([&] {
    runner->start([](const auto&) { ADD_FAILURE() << "the second start's callback was taken"; },
                  std::make_shared<testing::BareRunnerContext>(), nullptr);
  });
  // The second start is ignored, so the collector was given one bag and the first callback stays
  // in use.
  ASSERT_EQ(collector->bags.size(), 1u);
  const auto& bag = collector->bag();
  EXPECT_EQ(bag->placeDetectionStrategy().get(), static_cast<IPlaceDetectionStrategy*>(runner.get()));
  EXPECT_EQ(bag->timeToPullLocation(), 120.0);
  EXPECT_EQ(bag->accuracyOfLocation(), LocationAccuracy::best);
  EXPECT_NE(bag->outerLogSource().find("PoiTriggerRunner"), std::string::npos);
  // A copy, because it is called again after the stop.
  const auto transition = bag->transitionOccuredCallback();

  // Two places in one transition must lead to a single fire with one trigger that carries both, in
  // the same order.
  const std::vector<std::shared_ptr<Place>> places = {
      std::make_shared<PoiPlace>(40.7, -74.0, 20.0, "a", "1", PoiType::Cafe),
      std::make_shared<PoiPlace>(40.8, -74.1, 25.0, "b", "2", PoiType::Cafe)};
  testing::onLibraryQueue([&] {
    // Without places there is nothing to fire on, whatever the confidence; the single record
    // counted further down shows that none was written here either.
    transition(std::make_shared<PlaceTransitionArgs>(std::vector<std::shared_ptr<Place>>{}, ConfidenceLevel::High));
  });
  EXPECT_TRUE(fires.empty());
  testing::onLibraryQueue([&] { transition(std::make_shared<PlaceTransitionArgs>(places, ConfidenceLevel::Medium)); });

  ASSERT_EQ(fires.size(), 1u);
  EXPECT_EQ(recordedBeforeFire, 1u);
  EXPECT_TRUE(fires[0]->triggersSatisfied());
  EXPECT_EQ(fires[0]->confidenceLevel(), ConfidenceLevel::Medium);
  EXPECT_EQ(fires[0]->timestamp(), now);
  ASSERT_EQ(fires[0]->triggersFired().size(), 1u);
  EXPECT_EQ(fires[0]->triggersFired()[0]->places(), places);
  EXPECT_EQ(fires[0]->triggersFired()[0]->confidenceLevel(), ConfidenceLevel::Medium);
  const auto records = triggerFiredRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["details"], trigger->details());

  testing::onLibraryQueue([&] { runner->stop(); });
  EXPECT_EQ(collector->stops, 1);
  EXPECT_EQ(runner->state(), TriggerRunnerState::Stopped);
  // The same transition that fired before is now ignored, with no new fire and no new record.
  testing::onLibraryQueue([&] { transition(std::make_shared<PlaceTransitionArgs>(places, ConfidenceLevel::Medium)); });
  EXPECT_EQ(fires.size(), 1u);
  EXPECT_EQ(triggerFiredRecords().size(), 1u);
  // The log line is written for every transition, whether it was empty, fired or came after the
  // stop, so there are three for one fire.
  EXPECT_EQ(events.withTag("PoiTriggerRunner", "fireTriggerOnLastPlaceEntered").size(), 3u);
  EXPECT_EQ(runner->desc(), "PoiTriggerRunner");
}

}  // namespace
}  // namespace kelto
