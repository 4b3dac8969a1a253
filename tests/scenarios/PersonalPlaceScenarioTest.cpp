// Home recipes end to end: the arrival, the pull, the detection service asked
// on loopback, the verdicts that fire and those that do not, departures and a stop in flight.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detection/DetectionTestSupport.h"
#include "kelto/FireTrigger.h"
#include "kelto/KeltoSdk.h"
#include "kelto/PersonalizedPlace.h"
#include "kelto/Recipe.h"
#include "places/PersonalizedPlacesRepository.h"
#include "platform/Platform.h"
#include "sensing/SensingText.h"
#include "platform/UserDefaults.h"
#include "ScenarioFixture.h"
#include "support/LoopbackServer.h"
#include "support/GraphParts.h"

namespace kelto::scenario {
namespace {

using testing::LoopbackReply;

// Used both to script the loopback service's reply and to look up the requests it received.
constexpr const char* kDetectPath = "/personalized_places/detect";
// Exact coordinates: the detection body carries them as stored, the delegate gets them rounded.
constexpr double kHomeLatitude = 52.5200081234;
constexpr double kHomeLongitude = 13.4049546789;
// Three or four decimals both give these values: 13.4049546789 becomes 13.405, while five decimals
// would give 13.40495 and two 13.4.
constexpr double kRoundedLatitude = 52.52;
constexpr double kRoundedLongitude = 13.405;

// Only status and body are set; the rest of the reply keeps its defaults.
LoopbackReply replyOf(int status, std::string body) {
  LoopbackReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

void storeHome() {
  kelto::testing::placesRepository()->updatePersonalizedPlaces(
      JsonValue::object(
          {{"home", JsonValue::object({{"latitude", kHomeLatitude}, {"longitude", kHomeLongitude}, {"radius", 80.0}})}})
          .write(false)
          .text.value());
}

// Collects the messages of the diagnostics whose text matches exactly, in timeline order. The
// result is empty when there is none, so comparing it with a list checks the number, the order and
// the wording together.
std::vector<std::string> errorMessages(const std::vector<TimelineEntry>& timeline, const std::string& sourceAndTag) {
  std::vector<std::string> messages;
  for (const auto& entry : timeline) {
    if (entry.kind == TimelineEntry::Kind::Diagnostic && entry.text == sourceAndTag) messages.push_back(entry.message);
  }
  return messages;
}

// Shared steps for recipes on a personalized place. Derived fixtures hand in their own options,
// which must be complete before the base fixture is constructed.
class HomeScenario : public ScenarioFixture {
 protected:
  HomeScenario() = default;
  explicit HomeScenario(ScenarioOptions options) : ScenarioFixture(std::move(options)) {}

  // Registers the recipe as "r1", the name the notifications and the unregistering tests rely on.
  // EXPECT_TRUE is used because gtest's ASSERT macros return without a value and so cannot stand
  // in a function that returns one.
  std::shared_ptr<RecordingDelegate> registerHome(TransitionType transition) {
    auto trigger = transition == TransitionType::Enter
                       ? FireTrigger::whenEntersPersonalizedPlace(PersonalizedPlaceType::Home)
                       : FireTrigger::whenExitsPersonalizedPlace(PersonalizedPlaceType::Home);
    auto recipe = std::make_shared<Recipe>("r1", trigger, TimeWindow::allDay(), Cooldown::defaultCooldown());
    auto recording = delegate();
    EXPECT_TRUE(KeltoSdk::registerWithRecipe(recipe, recording));
    settle();
    return recording;
  }

  // An arrival a little way from home, then two readings during the pull and its end.
  void arriveNearHomeAndPull() {
    // 0.0004 degrees of latitude are about 44 m, well within the stored radius of 80 m. The
    // advances add up to 30 + 30 + 60 = 120 s, the length of the pull, so the last one reaches its
    // end and settle() lets the exchange with the service finish.
    arrive(kHomeLatitude + 0.0004, kHomeLongitude);
    advance(30);
    reading(kHomeLatitude + 0.0001, kHomeLongitude + 0.0001);
    advance(30);
    reading(kHomeLatitude, kHomeLongitude);
    advance(60);
    settle();
  }
};

TEST_F(HomeScenario, AnArrivalNearTheStoredHomeIsConfirmedByTheServiceAndFiresWithTheHomeRounded) {
  storeHome();
  services().reply(kDetectPath, replyOf(200, R"({"place":{"type":"Home","confidence":"High"}})"));
  auto recording = registerHome(TransitionType::Enter);
  const Date arrival = now();

  arrive(kHomeLatitude + 0.0004, kHomeLongitude);
  EXPECT_TRUE(services().requests(kDetectPath).empty());  // nothing asked before the pull ends
  advance(30);
  reading(kHomeLatitude + 0.0001, kHomeLongitude + 0.0001);
  advance(89);
  EXPECT_TRUE(services().requests(kDetectPath).empty());
  reading(kHomeLatitude, kHomeLongitude);
  advance(1);
  settle();

  const auto requests = services().requests(kDetectPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const auto body = JsonValue::parse(requests[0].body).value;
  ASSERT_TRUE(body.has_value());
  const auto locations = (*body)["high_freq_locations"].items();
  ASSERT_EQ(locations.size(), 2u);
  EXPECT_EQ(locations[0]["latitude"].asDouble(), kHomeLatitude + 0.0001);
  EXPECT_EQ(locations[1]["latitude"].asDouble(), kHomeLatitude);
  EXPECT_EQ((*body)["places"],
            JsonValue::array({JsonValue::object(
                {{"latitude", kHomeLatitude}, {"longitude", kHomeLongitude}, {"type", "Home"}, {"radius", 80.0}})}));

  EXPECT_TRUE(inOrder({"notify:Checking for places around you. (r1)", "notify:Found 1 matching places around you. (r1)",
                       "event:TriggerFired", "event:CooldownFinished", "event:RecipeFired"}));
  const auto fired = detailsOf(EventType::TriggerFired);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0]["triggerType"].asString(), "PersonalizedPlaceTrigger");

  const auto calls = recording->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].onMainQueue);
  const auto& args = calls[0].args;
  EXPECT_EQ(args->confidenceLevel(), ConfidenceLevel::High);
  ASSERT_EQ(args->triggersFired().size(), 1u);
  ASSERT_EQ(args->triggersFired()[0]->places().size(), 1u);
  const auto& home = args->triggersFired()[0]->places()[0];
  EXPECT_EQ(home->location()->latitude(), kRoundedLatitude);
  EXPECT_EQ(home->location()->longitude(), kRoundedLongitude);
  EXPECT_GE(args->timestamp(), arrival + 120);
  EXPECT_EQ(countOf(EventType::Error), 0u);
  EXPECT_EQ(countOf(EventType::Warning), 0u);
  // The detection's wake lock is gone; only the fire's ten seconds remain.
  advance(10);
  EXPECT_FALSE(positioningOn());
}

// One reply of the service and everything it must lead to: the fire with its level, the
// diagnostics and the warning. `name` is also the test's suffix, so it may hold only letters,
// digits and underscores.
struct HomeReplyCase {
  const char* name;
  LoopbackReply reply;
  std::optional<ConfidenceLevel> fired;  // none: nothing fires
  std::vector<std::string> parseErrors;  // PersonalizedPlaceDetector.parseJsonResponse
  bool missingJson;                      // PersonalizedPlaceDetector.asyncRequestCompleted
  bool httpWarning;
};
// gtest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const HomeReplyCase& c, std::ostream* os) { *os << c.name; }

// The parameter interface is added separately because the fixture already derives from
// ::testing::Test through HomeScenario.
class HomeReplies : public HomeScenario, public ::testing::WithParamInterface<HomeReplyCase> {};

// Each case runs the same arrival and pull, so a difference in the outcome can come only from the
// reply.
TEST_P(HomeReplies, FireOnlyWhenTheServiceNamesTheTriggersOwnTypeWithAKnownLevel) {
  const HomeReplyCase& c = GetParam();
  storeHome();
  services().reply(kDetectPath, c.reply);
  auto recording = registerHome(TransitionType::Enter);

  arriveNearHomeAndPull();

  EXPECT_EQ(services().requests(kDetectPath).size(), 1u);
  // Taken once, so that the three lookups read the same entries.
  const auto journal = timeline();
  EXPECT_EQ(errorMessages(journal, "PersonalizedPlaceDetector.parseJsonResponse"), c.parseErrors);
  // An error status and a document the reader refuses both end as "missing json". Only the error
  // status also leaves the http warning.
  EXPECT_EQ(errorMessages(journal, "PersonalizedPlaceDetector.asyncRequestCompleted"),
            c.missingJson ? std::vector<std::string>{"missing json"} : std::vector<std::string>{});
  EXPECT_EQ(errorMessages(journal, "PersonalizedPlaceDetector.http request").size(), c.httpWarning ? 1u : 0u);
  EXPECT_EQ(countOf(EventType::TriggerFired), c.fired ? 1u : 0u);
  const auto calls = recording->calls();
  // Must be an ASSERT, since calls[0] is read next when a fire is expected.
  ASSERT_EQ(calls.size(), c.fired ? 1u : 0u);
  if (c.fired) {
    EXPECT_EQ(calls[0].args->confidenceLevel(), *c.fired);
    EXPECT_TRUE(inOrder({"notify:Found 1 matching places around you. (r1)", "event:TriggerFired"}));
    // A fire holds positioning on for ten seconds of its own. The other branch needs no wait, as
    // nothing but the detection held it there.
    advance(10);
  } else {
    EXPECT_TRUE(inOrder({"notify:No matching places found around you. (r1)"}));
  }
  // The wake lock held while the service was asked is released whatever it answered.
  EXPECT_FALSE(positioningOn());
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, HomeReplies,
    ::testing::Values(
        HomeReplyCase{
            "Work", replyOf(200, R"({"place":{"type":"Work","confidence":"High"}})"), std::nullopt, {}, false, false},
        HomeReplyCase{"LowerCaseHome",
                      replyOf(200, R"({"place":{"type":"home","confidence":"High"}})"),
                      std::nullopt,
                      {"missing place type"},
                      false,
                      false},
        HomeReplyCase{"EmptyDocument", replyOf(200, "{}"), std::nullopt, {}, false, false},
        HomeReplyCase{"Low",
                      replyOf(200, R"({"place":{"type":"Home","confidence":"Low"}})"),
                      ConfidenceLevel::Low,
                      {},
                      false,
                      false},
        HomeReplyCase{"Undetermined",
                      replyOf(200, R"({"place":{"type":"Home","confidence":"Undetermined"}})"),
                      ConfidenceLevel::Undetermined,
                      {},
                      false,
                      false},
        HomeReplyCase{"ServerError", replyOf(500, "busy"), std::nullopt, {}, true, true},
        // The reader refuses a number beyond the double range: no reply, even with a usable place.
        HomeReplyCase{"NonFiniteNumber",
                      replyOf(200, R"({"place":{"type":"Home","confidence":"High","radius":1e999}})"),
                      std::nullopt,
                      {},
                      true,
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

// The service would confirm a home if asked, so the silence must come from the library: with
// nothing stored there is nothing to compare the visit with.
TEST_F(HomeScenario, WithoutAStoredHomeAnArrivalPullsNothingAndAsksNothing) {
  services().reply(kDetectPath, replyOf(200, R"({"place":{"type":"Home","confidence":"High"}})"));
  auto recording = registerHome(TransitionType::Enter);
  takeCalls();

  arrive(kHomeLatitude, kHomeLongitude);
  EXPECT_FALSE(positioningOn());
  // Well past the 120 s a pull would take, so a late request would show up too.
  advance(300);

  EXPECT_TRUE(services().requests(kDetectPath).empty());
  EXPECT_EQ(recording->count(), 0u);
  // Two such lines are expected over the whole test, although it makes a single arrival.
  EXPECT_EQ(countText("notify:No matching places found around you. (r1)"), 2u);
}

// For an exit recipe the confirmed arrival is only remembered; the fire comes with the departure
// an hour later.
TEST_F(HomeScenario, AnArrivalAtHomeThenADepartureFiresTheHomeRoundedWithMedium) {
  storeHome();
  services().reply(kDetectPath, replyOf(200, R"({"place":{"type":"Home","confidence":"High"}})"));
  auto recording = registerHome(TransitionType::Exit);
  const Date arrival = now();

  arriveNearHomeAndPull();
  EXPECT_EQ(recording->count(), 0u);
  EXPECT_EQ(countOf(EventType::TriggerFired), 0u);
  advance(3600);
  // The departure is about 44 m from home, yet the host gets the stored home. That also shows the
  // place is not built from the departure's coordinate.
  depart(kHomeLatitude + 0.0004, kHomeLongitude, arrival);
  settle();

  const auto calls = recording->calls();
  ASSERT_EQ(calls.size(), 1u);
  // The service said High at the arrival, but that level is not carried over to a departure.
  EXPECT_EQ(calls[0].args->confidenceLevel(), ConfidenceLevel::Medium);
  ASSERT_EQ(calls[0].args->triggersFired().size(), 1u);
  ASSERT_EQ(calls[0].args->triggersFired()[0]->places().size(), 1u);
  const auto& home = calls[0].args->triggersFired()[0]->places()[0];
  EXPECT_EQ(home->location()->latitude(), kRoundedLatitude);
  EXPECT_EQ(home->location()->longitude(), kRoundedLongitude);
  EXPECT_EQ(countOf(EventType::TriggerFired), 1u);
}

// Work is never rounded for the host, and the body's times are UTC whatever the local zone.
class WorkScenario : public HomeScenario {
 protected:
  WorkScenario()
      : HomeScenario([] {
          ScenarioOptions options;
          options.timeZone = "America/New_York";
          return options;
        }()) {}
};

TEST_F(WorkScenario, AConfirmedArrivalAtWorkFiresTheStoredWorkUnroundedAndSendsUtcTimes) {
  constexpr double kWorkLatitude = 52.5301234567;
  constexpr double kWorkLongitude = 13.3698765432;
  kelto::testing::placesRepository()->updatePersonalizedPlaces(
      JsonValue::object(
          {{"work",
            JsonValue::object({{"latitude", kWorkLatitude}, {"longitude", kWorkLongitude}, {"radius", 120.0}})}})
          .write(false)
          .text.value());
  services().reply(kDetectPath, replyOf(200, R"({"place":{"type":"Work","confidence":"Medium"}})"));
  auto recipe = std::make_shared<Recipe>("w1", FireTrigger::whenEntersPersonalizedPlace(PersonalizedPlaceType::Work),
                                         TimeWindow::allDay(), Cooldown::defaultCooldown());
  auto recording = delegate();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(recipe, recording));
  settle();

  arrive(kWorkLatitude, kWorkLongitude);
  advance(45.5);
  const Date readingTime = now();
  reading(kWorkLatitude, kWorkLongitude);
  advance(74.5);
  settle();

  const auto requests = services().requests(kDetectPath);
  ASSERT_EQ(requests.size(), 1u);
  const auto body = JsonValue::parse(requests[0].body).value;
  ASSERT_TRUE(body.has_value());
  ASSERT_EQ((*body)["high_freq_locations"].size(), 1u);
  EXPECT_EQ((*body)["high_freq_locations"][0]["location_timestamp"].asString(), dateText(readingTime));
  EXPECT_EQ((*body)["places"][0]["type"].asString(), "Work");

  const auto calls = recording->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args->confidenceLevel(), ConfidenceLevel::Medium);
  ASSERT_EQ(calls[0].args->triggersFired().size(), 1u);
  ASSERT_EQ(calls[0].args->triggersFired()[0]->places().size(), 1u);
  const auto& work = calls[0].args->triggersFired()[0]->places()[0];
  EXPECT_EQ(work->location()->latitude(), kWorkLatitude);
  EXPECT_EQ(work->location()->longitude(), kWorkLongitude);
}

// The library's keys of one recipe in the user defaults.
std::vector<std::string> recipeKeys(const std::string& recipe) {
  // rfind with position 0 looks only at the start of the key, which makes it a prefix test. The
  // colon after the name keeps "r1" from matching the keys of a recipe such as "r10".
  std::vector<std::string> found;
  for (const auto& key : platform::UserDefaults::standard().keys()) {
    if (key.rfind("brisko:" + recipe + ":", 0) == 0) found.push_back(key);
  }
  return found;
}

TEST_F(HomeScenario, UnregisteringWhileTheServiceIsAskedFiresNothingWhenTheReplyComes) {
  storeHome();
  // The recipe goes away between the request's arrival and its reply.
  services().replyWith(kDetectPath, [](const testing::RecordedRequest&) {
    // Runs while the request is still waiting for its answer. The reply then confirms the home as
    // usual, so it meets a recipe that no longer exists.
    KeltoSdk::unregister("r1");
    return replyOf(200, R"({"place":{"type":"Home","confidence":"High"}})");
  });
  auto recording = registerHome(TransitionType::Exit);

  arriveNearHomeAndPull();
  advance(60);

  EXPECT_EQ(services().requests(kDetectPath).size(), 1u);
  EXPECT_EQ(recording->count(), 0u);
  EXPECT_EQ(countOf(EventType::TriggerFired), 0u);
  // The reply is still evaluated, but the recipe's name can no longer be looked up.
  EXPECT_EQ(countText("notify:Found 1 matching places around you. (Recipe Unknown)"), 1u);
  // The collector is already back in its NotStarted state when the detection arrives, and has to
  // accept that.
  EXPECT_GE(countText("line:EnterVisitPlaceDataCollector:NotStarted.onDetected"), 1u);
  // An exit recipe would not fire at an arrival anyway; what a late reply could leave behind is
  // remembered state. So none of the recipe's keys may remain or be written again.
  EXPECT_EQ(recipeKeys("r1"), std::vector<std::string>{});
  EXPECT_EQ(KeltoSdk::findRecipe("r1"), nullptr);
  EXPECT_FALSE(positioningOn());
}

// Every send of the detection times out (on the wire after 0.2 s of real time; the request
// itself asks for 60 s).
testing::SilentServer& silentService() {
  // Created on first use and never deleted, so the server outlives every test and is not torn down
  // during static destruction.
  static auto* server = new testing::SilentServer();
  return *server;
}

class HomeTimeoutScenario : public HomeScenario {
 protected:
  HomeTimeoutScenario()
      : HomeScenario([] {
          ScenarioOptions options;
          options.configure = [](PlatformConfig& config) {
            config.personalizedPlacesDetectorBaseUrl = silentService().baseUrl();
            platform::Platform::configureBackends(
                [](platform::PlatformBackends& backends) { backends.httpTransport = testing::recordingTransport(); });
            testing::recordingTransport()->shortenTimeoutTo(0.2);
          };
          return options;
        }()) {}
};

TEST_F(HomeTimeoutScenario, AServiceThatNeverAnswersIsAskedFourTimesAndNothingFires) {
  storeHome();
  auto recording = registerHome(TransitionType::Enter);

  arriveNearHomeAndPull();
  // The three waits between the attempts stay below 25 + 50 + 80 = 155 s, so 300 s cover them all.
  advance(300);

  const auto sends = testing::recordingTransport()->sends();
  ASSERT_EQ(sends.size(), 4u);
  // Shortest waits in seconds before the second, third and fourth send. Each may last up to 20 s
  // longer: the second send comes at least 5 s and less than 25 s after the first.
  const double lower[] = {5, 30, 60};
  for (std::size_t i = 0; i < sends.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sends[i].request.timeoutInterval(), 60.0);
    EXPECT_EQ(sends[i].request.httpMethod(), "POST");
    // The first send has no predecessor to measure from.
    if (i == 0) continue;
    const double wait = sends[i].at - sends[i - 1].at;
    EXPECT_GE(wait, lower[i - 1]);
    EXPECT_LT(wait, lower[i - 1] + 20);
  }
  EXPECT_EQ(countText("line:PersonalizedPlaceDetector.httpDelay"), 3u);
  // A failed attempt does not report this by itself; a single message stands for all four.
  EXPECT_EQ(errorMessages(timeline(), "PersonalizedPlaceDetector.asyncRequestCompleted"),
            std::vector<std::string>{"missing json"});
  EXPECT_EQ(recording->count(), 0u);
  // Giving up must release the wake lock just as an answer does.
  EXPECT_FALSE(positioningOn());
}

}  // namespace
}  // namespace kelto::scenario
