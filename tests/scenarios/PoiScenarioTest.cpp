// Point-of-interest recipes end to end: every arrival pulls and asks the service; its first place
// fires, empty or unusable replies do not; departures fire the remembered place.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/SdkAppContext.h"
#include "kelto/FireTrigger.h"
#include "kelto/KeltoSdk.h"
#include "kelto/PoiPlace.h"
#include "kelto/Recipe.h"
#include "platform/UserDefaults.h"
#include "ScenarioFixture.h"
#include "support/LoopbackServer.h"

namespace kelto::scenario {
namespace {

using testing::LoopbackReply;

constexpr const char* kDetectPath = "/place/detect";
// Unlike the other notifications it names no recipe. It comes at the end of the pull, before the
// service's verdict is known.
constexpr const char* kLeave = "notify:You may leave your location now.";
constexpr double kCafeLatitude = 40.7411;
constexpr double kCafeLongitude = -73.9897;

LoopbackReply replyOf(int status, std::string body) {
  LoopbackReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// The two raw strings are joined into a single JSON document. The place lies about two metres from
// the arrival, and its coordinates differ from the visit's so that a test can tell which of them
// was delivered.
const std::string kOneCafe =
    R"({"places":[{"lat":40.74112,"lng":-73.98971,"radius":40,"name":"Corner Cafe","id":"c-17","types":[5],)"
    R"("confidence":"High"}]})";

class PoiScenario : public ScenarioFixture {
 protected:
  // Always registers the name "coffee", which the notification texts and the key prefix below
  // depend on. A failed registration is only an EXPECT, as the function returns a value.
  std::shared_ptr<RecordingDelegate> registerCafe(TransitionType transition) {
    auto trigger = transition == TransitionType::Enter ? FireTrigger::whenEntersPoi(PoiType::Cafe)
                                                       : FireTrigger::whenExitsPoi(PoiType::Cafe);
    auto recipe = std::make_shared<Recipe>("coffee", trigger, TimeWindow::allDay(), Cooldown::defaultCooldown());
    auto recording = delegate();
    EXPECT_TRUE(KeltoSdk::registerWithRecipe(recipe, recording));
    settle();
    return recording;
  }

  // The pull lasts 60 + 60 = 120 s with one reading in the middle. settle() then waits for the
  // exchange with the service, so callers can check the outcome at once.
  void arriveAndPull() {
    arrive(kCafeLatitude, kCafeLongitude);
    advance(60);
    reading(kCafeLatitude + 0.00001, kCafeLongitude);
    advance(60);
    settle();
  }
};

TEST_F(PoiScenario, EveryArrivalPullsThenAsksTheServiceWithACompactBodyAndFiresItsPlace) {
  services().reply(kDetectPath, replyOf(200, kOneCafe));
  auto recording = registerCafe(TransitionType::Enter);

  arrive(kCafeLatitude, kCafeLongitude);
  EXPECT_TRUE(positioningOn());  // the pull runs even far from anything known
  EXPECT_TRUE(services().requests(kDetectPath).empty());
  advance(60);
  reading(kCafeLatitude + 0.00001, kCafeLongitude);
  advance(60);
  settle();

  const auto requests = services().requests(kDetectPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body.find('\n'), std::string::npos);
  const auto body = JsonValue::parse(requests[0].body).value;
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["key"].asString(), SdkAppContext::appId());
  EXPECT_EQ((*body)["types"], JsonValue::array({5}));
  ASSERT_EQ((*body)["high_freq_locations"].size(), 1u);
  EXPECT_EQ((*body)["high_freq_locations"][0]["latitude"].asDouble(), kCafeLatitude + 0.00001);

  EXPECT_TRUE(
      inOrder({"notify:Checking for places around you. (coffee)", kLeave,
               "notify:Found 1 matching places around you. (coffee)", "event:TriggerFired", "event:RecipeFired"}));
  const auto calls = recording->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args->confidenceLevel(), ConfidenceLevel::High);
  ASSERT_EQ(calls[0].args->triggersFired().size(), 1u);
  ASSERT_EQ(calls[0].args->triggersFired()[0]->places().size(), 1u);
  auto cafe = std::dynamic_pointer_cast<PoiPlace>(calls[0].args->triggersFired()[0]->places()[0]);
  ASSERT_TRUE(cafe);
  EXPECT_EQ(cafe->id(), "c-17");
  EXPECT_EQ(cafe->name(), "Corner Cafe");
  EXPECT_EQ(cafe->location()->latitude(), 40.74112);
  EXPECT_EQ(cafe->types(), std::vector<PoiType>{PoiType::Cafe});
  EXPECT_EQ(countOf(EventType::Error), 0u);
  EXPECT_EQ(countOf(EventType::Warning), 0u);
  advance(10);
  EXPECT_FALSE(positioningOn());
}

class PoiEmptyReplies : public PoiScenario, public ::testing::WithParamInterface<const char*> {};

// Replies without a usable place must end like an ordinary miss: one request, one line that lets
// the tester leave, no fire.
TEST_P(PoiEmptyReplies, FireNothingButStillLetTheTesterLeave) {
  services().reply(kDetectPath, replyOf(200, GetParam()));
  auto recording = registerCafe(TransitionType::Enter);

  arriveAndPull();

  EXPECT_EQ(services().requests(kDetectPath).size(), 1u);
  EXPECT_EQ(countText(kLeave), 1u);
  EXPECT_TRUE(inOrder({kLeave, "notify:No matching places found around you. (coffee)"}));
  EXPECT_EQ(countOf(EventType::TriggerFired), 0u);
  EXPECT_EQ(recording->count(), 0u);
  // Holds without advancing the time, since no fire has taken its ten seconds of positioning.
  EXPECT_FALSE(positioningOn());
}

// The unusable replies go from an empty list over wrong elements, a missing coordinate and a
// latitude given as text to a `places` that is no list and a body that is no JSON. 1e999 is beyond
// the range of a double, which ends near 1.8e308.
INSTANTIATE_TEST_SUITE_P(Replies, PoiEmptyReplies,
                         ::testing::Values(R"({"places":[]})", R"({"places":[null]})", R"({"places":[7]})",
                                           R"({"places":[{"name":"nowhere","confidence":"High"}]})",
                                           R"({"places":[{"lat":"40.7","lng":-73.9}]})",
                                           R"({"places":[{"lat":1e999,"lng":-73.9}]})", R"({"places":"x"})",
                                           "not json"));

// The place is learned from the service at the arrival and kept; half an hour later the departure
// fires it.
TEST_F(PoiScenario, LeavingFiresThePlaceFoundAtTheArrivalWithMedium) {
  services().reply(kDetectPath, replyOf(200, kOneCafe));
  auto recording = registerCafe(TransitionType::Exit);
  const Date arrival = now();

  arriveAndPull();
  EXPECT_EQ(recording->count(), 0u);
  EXPECT_EQ(countOf(EventType::TriggerFired), 0u);
  advance(1800);
  depart(kCafeLatitude, kCafeLongitude, arrival);
  settle();

  const auto calls = recording->calls();
  ASSERT_EQ(calls.size(), 1u);
  // Medium although the reply said High: a departure does not take over the level of the arrival's
  // detection.
  EXPECT_EQ(calls[0].args->confidenceLevel(), ConfidenceLevel::Medium);
  ASSERT_EQ(calls[0].args->triggersFired().size(), 1u);
  ASSERT_EQ(calls[0].args->triggersFired()[0]->places().size(), 1u);
  auto cafe = std::dynamic_pointer_cast<PoiPlace>(calls[0].args->triggersFired()[0]->places()[0]);
  ASSERT_TRUE(cafe);
  // The id exists only in the service's reply, so the delivered place must be the remembered one.
  EXPECT_EQ(cafe->id(), "c-17");
  EXPECT_EQ(countOf(EventType::TriggerFired), 1u);
}

TEST_F(PoiScenario, UnregisteringWhileTheServiceIsAskedFiresNothingWhenTheReplyComes) {
  services().replyWith(kDetectPath, [](const testing::RecordedRequest&) {
    // Removes the recipe after the request has arrived and before it is answered, so a good reply
    // finds no recipe.
    KeltoSdk::unregister("coffee");
    return replyOf(200, kOneCafe);
  });
  auto recording = registerCafe(TransitionType::Exit);

  arriveAndPull();
  advance(60);

  EXPECT_EQ(services().requests(kDetectPath).size(), 1u);
  // The pull had ended before the recipe went away, so the tester is still told once.
  EXPECT_EQ(countText(kLeave), 1u);
  EXPECT_EQ(countText("notify:Found 1 matching places around you. (Recipe Unknown)"), 1u);
  EXPECT_EQ(recording->count(), 0u);
  EXPECT_EQ(countOf(EventType::TriggerFired), 0u);
  // A late reply must not bring back stored state: no key may start with the recipe's prefix.
  // rfind from position 0 returns 0 only for such a key.
  for (const auto& key : platform::UserDefaults::standard().keys()) {
    EXPECT_NE(key.rfind("brisko:coffee:", 0), 0u) << key;
  }
  EXPECT_FALSE(positioningOn());
}

}  // namespace
}  // namespace kelto::scenario
