#include "detection/PersonalizedPlaceDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recipe/PersonalizedPlaceTrigger.h"
#include "detection/DetectionTestSupport.h"
#include "foundation/ServicesTestSupport.h"
#include "foundation/SdkAppContext.h"
#include "places/PersonalizedPlacesRepository.h"
#include "kelto/testing/SimWorld.h"
#include "platform/Platform.h"
#include "sensing/VisitCallbackParams.h"
#include "support/LoopbackServer.h"
#include "support/GraphParts.h"

namespace kelto {
namespace {

using testing::Completions;
using testing::LoopbackReply;
using testing::LoopbackServer;
using testing::TracedEvents;

constexpr const char* kPath = "/personalized_places/detect";
constexpr const char* kSource = "PersonalizedPlaceDetector";
// 2015-06-01 09:05:03.750 UTC
constexpr Date kReadingTime = 1433149503.75;

LoopbackReply replyOf(int status, std::string body) {
  LoopbackReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

class PersonalizedPlaceDetectorTest : public ::testing::Test {
 protected:
  // A silent service takes every request and never answers.
  explicit PersonalizedPlaceDetectorTest(bool silentService = false)
      : world(platform::SimWorld::Options::withConfig([this, silentService](PlatformConfig& config) {
          config.bundleIdentifier = "com.example.host";
          // This runs while world is being constructed. The servers are declared before world, so
          // both already exist and can give their addresses; declaring world first would read
          // members that are not yet built.
          config.personalizedPlacesDetectorBaseUrl = silentService ? silent.baseUrl() : server.baseUrl();
          // The recording transport has to be in place before anything is sent, because the tests
          // read the attempts, their times and their timeouts from it and not from the server.
          platform::Platform::configureBackends(
              [](platform::PlatformBackends& backends) { backends.httpTransport = testing::recordingTransport(); });
        })) {}

  static void storeHome(double latitude, double longitude, double radius) {
    kelto::testing::placesRepository()->updatePersonalizedPlaces(
        JsonValue::object(
            {{"home", JsonValue::object({{"latitude", latitude}, {"longitude", longitude}, {"radius", radius}})}})
            .write(false)
            .text.value());
  }

  // The visit keeps one position, with one time 600 seconds before the simulated now and
  // kDistantFuture as the other. Tests vary the readings alone.
  std::shared_ptr<VisitLocationPullerArgs> argsWith(std::vector<std::shared_ptr<LocationChangedArgs>> readings) {
    auto visit = std::make_shared<VisitCallbackParams>(52.52, 13.405, 30.0, world.now() - 600, kDistantFuture);
    return std::make_shared<VisitLocationPullerArgs>(visit, std::move(readings));
  }

  // The lambda captures by reference, so it has to finish before this helper returns. The helper
  // keeps no pointer to the detector: whatever is still pending must hold what it needs by itself.
  // Counting completions inside the lambda, right after detect returns, tells an immediate answer
  // from one that came later.
  void detect(const std::shared_ptr<PersonalizedPlaceTrigger>& trigger,
              const std::shared_ptr<VisitLocationPullerArgs>& args) {
    testing::onLibraryQueue([&] {
      std::make_shared<PersonalizedPlaceDetector>()->detect(trigger, args, completions.callback());
      answeredInside = completions.results.size();
    });
  }

  LoopbackServer server;
  testing::SilentServer silent;
  platform::SimWorld world;
  TracedEvents events;
  Completions completions;
  // Completions given before detect returned.
  std::size_t answeredInside = 0;
  // The type in the trigger decides which verdict counts: a reply naming Home yields the stored
  // home, one naming Work yields no place.
  std::shared_ptr<PersonalizedPlaceTrigger> homeTrigger =
      std::make_shared<PersonalizedPlaceTrigger>(PersonalizedPlaceType::Home, TransitionType::Enter);
};

TEST_F(PersonalizedPlaceDetectorTest, PostsThePulledReadingsAndTheStoredPlaceAsPrettyJson) {
  storeHome(52.520008123456, 13.404954987654, 150.0);
  server.reply(kPath, replyOf(200, R"({"place":{"type":"Home","confidence":"High"}})"));

  detect(homeTrigger, argsWith({testing::pulled(52.5201234567891, 13.4049876543219, kReadingTime, true),
                                testing::pulled(52.5202, 13.405, kReadingTime + 1.5, false, -1.0)}));
  ASSERT_TRUE(world.runUntilIdle());

  const auto requests = server.requests(kPath);
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.query, "app_id=" + SdkAppContext::appId() + "&user_id=" + SdkAppContext::userId());
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  const auto sends = testing::recordingTransport()->sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].request.timeoutInterval(), 60.0);

  // Pretty-printed: one member per line.
  EXPECT_NE(request.body.find('\n'), std::string::npos);
  const auto body = JsonValue::parse(request.body).value;
  ASSERT_TRUE(body.has_value()) << request.body;
  const JsonValue expected = JsonValue::object({
      {"high_freq_locations", JsonValue::array({
                                  JsonValue::object({{"latitude", 52.5201234567891},
                                                     {"longitude", 13.4049876543219},
                                                     {"accuracy", 8.5},
                                                     {"speed", 1.25},
                                                     {"altitude", 31.75},
                                                     {"vacc", 4.0},
                                                     {"location_timestamp", "2015-06-01 09:05:03 +0000"},
                                                     {"significant", true}}),
                                  JsonValue::object({{"latitude", 52.5202},
                                                     {"longitude", 13.405},
                                                     {"accuracy", 8.5},
                                                     {"speed", -1.0},
                                                     {"altitude", 31.75},
                                                     {"vacc", 4.0},
                                                     {"location_timestamp", "2015-06-01 09:05:05 +0000"},
                                                     {"significant", false}}),
                              })},
      {"places",
       JsonValue::array({JsonValue::object(
           {{"latitude", 52.520008123456}, {"longitude", 13.404954987654}, {"type", "Home"}, {"radius", 150.0}})})},
  });
  EXPECT_EQ(*body, expected) << request.body;

  ASSERT_EQ(completions.results.size(), 1u);
  EXPECT_EQ(completions.queues[0], "brisko:DefaultDispatcher");
  const auto& result = completions.results[0];
  EXPECT_EQ(result->confidence(), ConfidenceLevel::High);
  ASSERT_EQ(result->places().size(), 1u);
  auto home = std::dynamic_pointer_cast<PersonalizedPlace>(result->places()[0]);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->personalizedPlaceType(), PersonalizedPlaceType::Home);
  // The stored place as it is; only the host-facing form is rounded.
  EXPECT_EQ(home->location()->latitude(), 52.520008123456);
  EXPECT_EQ(home->location()->longitude(), 13.404954987654);
}

struct ReplyCase {
  const char* name;
  LoopbackReply reply;
  bool expectHome;                            // otherwise no places
  std::optional<ConfidenceLevel> confidence;  // none: the shared empty result
  std::vector<std::string> errorMessages;     // the detector's own error lines, in order
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of ReplyCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class PersonalizedPlaceReplies : public PersonalizedPlaceDetectorTest,
                                 public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(PersonalizedPlaceReplies, GiveTheVerdictOfTheServiceForTheTriggersType) {
  const ReplyCase& c = GetParam();
  // The visit lies at 52.52, 13.405, far from this home, yet the home is expected whenever the
  // reply names it. The visit's position therefore does not filter the result.
  storeHome(48.1, 11.5, 100.0);
  server.reply(kPath, c.reply);

  detect(homeTrigger, argsWith({testing::pulled(48.1001, 11.5001, world.now())}));
  ASSERT_TRUE(world.runUntilIdle());

  ASSERT_EQ(completions.results.size(), 1u);
  const auto& result = completions.results[0];
  if (!c.confidence) {
    // Compares pointers: it must be the one shared instance, not another result that happens to be
    // empty.
    EXPECT_EQ(result, PlaceDetectionStrategyResult::emptyResult());
  } else {
    EXPECT_EQ(result->confidence(), *c.confidence);
  }
  EXPECT_EQ(result->places().size(), c.expectHome ? 1u : 0u);

  std::vector<std::string> messages;
  // Messages are gathered tag by tag, so a case expecting several would have to list them in this
  // tag order and not by time. An empty list also proves that none of the three tags was logged.
  for (const char* tag : {"calculate", "asyncRequestCompleted", "parseJsonResponse"}) {
    for (const auto& e : events.withTag(kSource, tag)) {
      EXPECT_EQ(e.type, EventType::Error);
      messages.push_back(e.details["msg"].asString());
    }
  }
  EXPECT_EQ(messages, c.errorMessages);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, PersonalizedPlaceReplies,
    ::testing::Values(
        ReplyCase{"OwnTypeHigh",
                  replyOf(200, R"({"place":{"type":"Home","confidence":"High"}})"),
                  true,
                  ConfidenceLevel::High,
                  {}},
        ReplyCase{"OwnTypeLow",
                  replyOf(200, R"({"place":{"type":"Home","confidence":"Low","extra":1}})"),
                  true,
                  ConfidenceLevel::Low,
                  {}},
        ReplyCase{"OwnTypeUndetermined",
                  replyOf(200, R"({"place":{"type":"Home","confidence":"Undetermined"}})"),
                  true,
                  ConfidenceLevel::Undetermined,
                  {}},
        ReplyCase{"OtherTypeKeepsTheConfidence",
                  replyOf(200, R"({"place":{"type":"Work","confidence":"High"}})"),
                  false,
                  ConfidenceLevel::High,
                  {}},
        ReplyCase{"LowerCaseType",
                  replyOf(200, R"({"place":{"type":"home","confidence":"High"}})"),
                  false,
                  std::nullopt,
                  {"missing place type"}},
        ReplyCase{"LowerCaseConfidence",
                  replyOf(200, R"({"place":{"type":"Home","confidence":"high"}})"),
                  false,
                  std::nullopt,
                  {"missing confidence level"}},
        ReplyCase{"NeitherTypeNorConfidence",
                  replyOf(200, R"({"place":{"name":"x"}})"),
                  false,
                  std::nullopt,
                  {"missing place type"}},
        ReplyCase{"TypeNotText",
                  replyOf(200, R"({"place":{"type":1,"confidence":"High"}})"),
                  false,
                  std::nullopt,
                  {"missing place type"}},
        ReplyCase{"EmptyDocument", replyOf(200, "{}"), false, std::nullopt, {}},
        ReplyCase{"PlaceEmptyObject", replyOf(200, R"({"place":{}})"), false, std::nullopt, {}},
        ReplyCase{"PlaceNull", replyOf(200, R"({"place":null})"), false, std::nullopt, {}},
        ReplyCase{"PlaceText", replyOf(200, R"({"place":"Home"})"), false, std::nullopt, {}},
        ReplyCase{"TopLevelArray", replyOf(200, R"([{"type":"Home","confidence":"High"}])"), false, std::nullopt, {}},
        ReplyCase{"ServerError",
                  replyOf(500, R"({"place":{"type":"Home","confidence":"High"}})"),
                  false,
                  std::nullopt,
                  {"missing json"}},
        ReplyCase{"NotJson", replyOf(200, "<html>"), false, std::nullopt, {"missing json"}},
        // Refused by the reader before it can exhaust the stack.
        ReplyCase{"DeeplyNested",
                  replyOf(200, std::string(100000, '[') + std::string(100000, ']')),
                  false,
                  std::nullopt,
                  {"missing json"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PersonalizedPlaceDetectorTest, WithNothingStoredSendsNoPlacesAndAnswersNone) {
  server.reply(kPath, replyOf(200, R"({"place":{"type":"Home","confidence":"High"}})"));

  detect(homeTrigger, argsWith({}));
  ASSERT_TRUE(world.runUntilIdle());

  const auto requests = server.requests(kPath);
  ASSERT_EQ(requests.size(), 1u);
  const auto body = JsonValue::parse(requests[0].body).value;
  ASSERT_TRUE(body.has_value());
  // Both members are sent as empty arrays and not left out.
  EXPECT_EQ(*body, JsonValue::object({{"high_freq_locations", JsonValue::array()}, {"places", JsonValue::array()}}));
  ASSERT_EQ(completions.results.size(), 1u);
  // The reply names Home, but there is no stored home to return. The confidence of the verdict is
  // kept all the same, so this is not the shared empty result.
  EXPECT_TRUE(completions.results[0]->places().empty());
  EXPECT_EQ(completions.results[0]->confidence(), ConfidenceLevel::High);
}

TEST_F(PersonalizedPlaceDetectorTest, AReadingThatCannotBeWrittenEndsAtOnceWithoutARequest) {
  storeHome(48.1, 11.5, 100.0);

  // NaN has no JSON form, so the body cannot be written. The answer comes before detect returns,
  // which answeredInside shows.
  detect(homeTrigger, argsWith({testing::pulled(48.1, std::numeric_limits<double>::quiet_NaN(), world.now())}));
  EXPECT_EQ(answeredInside, 1u);
  ASSERT_EQ(completions.results.size(), 1u);
  EXPECT_EQ(completions.results[0], PlaceDetectionStrategyResult::emptyResult());
  // Running the world afterwards gives a wrongly queued request the chance to reach the server
  // before the count is checked.
  ASSERT_TRUE(world.runUntilIdle());

  EXPECT_EQ(server.requestCount(), 0u);
  const auto errors = events.withTag(kSource, "calculate");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, EventType::Error);
  EXPECT_FALSE(errors[0].details.contains("msg"));
}

class PersonalizedPlaceDetectorTimeoutTest : public PersonalizedPlaceDetectorTest {
 protected:
  // The choice has to go through the base constructor, because the address is read while world is
  // built; setting it later would come too late.
  PersonalizedPlaceDetectorTimeoutTest() : PersonalizedPlaceDetectorTest(true) {}
};

TEST_F(PersonalizedPlaceDetectorTimeoutTest, AServiceThatNeverAnswersIsAskedFourTimesThenGivesUp) {
  // Shortens the wait in the transport alone. The requests still carry 60 seconds, as the loop
  // below checks.
  testing::recordingTransport()->shortenTimeoutTo(0.2);
  storeHome(48.1, 11.5, 100.0);
  const Date start = world.now();

  detect(homeTrigger, argsWith({testing::pulled(48.1001, 11.5001, world.now())}));
  // The longest gaps allowed below add up to 25 + 50 + 80 = 155 seconds, so 300 covers all the
  // retries and leaves room for an unwanted fifth attempt to show.
  world.advance(300);

  const auto sends = testing::recordingTransport()->sends();
  ASSERT_EQ(sends.size(), 4u);
  EXPECT_EQ(sends[0].at, start);
  // Least seconds between one send and the next. With the 20 allowed on top, the gaps must fall in
  // 5 to 25, 30 to 50 and 60 to 80.
  const double lower[] = {5, 30, 60};
  for (std::size_t i = 1; i < sends.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sends[i].request.timeoutInterval(), 60.0);
    EXPECT_EQ(sends[i].request.url(), sends[0].request.url());
    const double wait = sends[i].at - sends[i - 1].at;
    EXPECT_GE(wait, lower[i - 1]);
    EXPECT_LT(wait, lower[i - 1] + 20);
  }
  // Four sends have three gaps, so no delay is logged before the first attempt or after the last.
  EXPECT_EQ(events.withTag(kSource, "httpDelay").size(), 3u);
  EXPECT_EQ(events.withTag(kSource, "http request").size(), 4u);
  ASSERT_EQ(completions.results.size(), 1u);
  EXPECT_EQ(completions.results[0], PlaceDetectionStrategyResult::emptyResult());
  // A single event for the whole exchange: the attempts that are retried do not each report a
  // failure.
  ASSERT_EQ(events.withTag(kSource, "asyncRequestCompleted").size(), 1u);
}

}  // namespace
}  // namespace kelto
