#include "detection/PoiPlaceOnServerDetector.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recipe/PoiTrigger.h"
#include "detection/DetectionTestSupport.h"
#include "detection/PoiDownloadResult.h"
#include "foundation/SdkAppContext.h"
#include "foundation/ServicesTestSupport.h"
#include "kelto/PoiPlace.h"
#include "kelto/testing/SimWorld.h"
#include "platform/Platform.h"
#include "sensing/VisitCallbackParams.h"
#include "support/LoopbackServer.h"

namespace kelto {
namespace {

using testing::Completions;
using testing::LoopbackReply;
using testing::LoopbackServer;
using testing::TracedEvents;

constexpr const char* kPath = "/place/detect";
constexpr const char* kSource = "PoiPlaceOnServerDetector";
// The HTTP exchange logs under this source and the detector under the one above, so a search for
// request events under kSource finds nothing.
constexpr const char* kExchangeSource = "PoiPlaceDetector";
// 2015-06-01 09:05:03.750 UTC
constexpr Date kReadingTime = 1433149503.75;

LoopbackReply replyOf(int status, std::string body) {
  LoopbackReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

class PoiPlaceOnServerDetectorTest : public ::testing::Test {
 protected:
  // Readings are the part that varies. The visit's times follow the simulated clock: one is 600
  // seconds before now, the other kDistantFuture.
  std::shared_ptr<VisitLocationPullerArgs> argsWith(std::vector<std::shared_ptr<LocationChangedArgs>> readings) {
    auto visit = std::make_shared<VisitCallbackParams>(40.7, -74.0, 30.0, world.now() - 600, kDistantFuture);
    return std::make_shared<VisitLocationPullerArgs>(visit, std::move(readings));
  }

  void calculate(PoiType type, const std::shared_ptr<VisitLocationPullerArgs>& args) {
    testing::onLibraryQueue([&] {
      // The detector is a temporary that is destroyed when this statement ends, before a reply is
      // handled. Work still pending must therefore not refer back to it.
      PoiPlaceOnServerDetector().calculate(std::make_shared<PoiTrigger>(TransitionType::Enter, type), args,
                                           completions.callback());
      answeredInside = completions.results.size();
    });
  }

  LoopbackServer server;
  // Must stay below server, since the initializer reads its address. Members are destroyed in
  // reverse order, so the world is also gone before the server it talks to.
  platform::SimWorld world{platform::SimWorld::Options::withConfig([this](PlatformConfig& config) {
    config.bundleIdentifier = "com.example.host";
    config.poiDetectorBaseUrl = server.baseUrl();
    platform::Platform::configureBackends(
        [](platform::PlatformBackends& backends) { backends.httpTransport = testing::recordingTransport(); });
  })};
  TracedEvents events;
  Completions completions;
  // Completions given before calculate returned.
  std::size_t answeredInside = 0;
};

TEST_F(PoiPlaceOnServerDetectorTest, PostsCompactJsonWithTheReadingsTheApplicationAndTheCategory) {
  server.reply(kPath, replyOf(200, R"({"places":[]})"));

  calculate(PoiType::Cafe, argsWith({testing::pulled(40.7127753, -74.0059728, kReadingTime, false)}));
  // The reading's time ends in .750 and is expected as 09:05:03 in the body, so the fraction is
  // cut and not rounded up.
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
  // Compared as text, so layout counts: no spaces, and members in alphabetical order on both
  // levels. The key is the bundle identifier set in the fixture, and the one category asked for is
  // sent as a list holding its raw value, 5 for Cafe.
  EXPECT_EQ(request.body,
            R"({"high_freq_locations":[{"accuracy":8.5,"altitude":31.75,"latitude":40.7127753,)"
            R"("location_timestamp":"2015-06-01 09:05:03 +0000","longitude":-74.0059728,"significant":false,)"
            R"("speed":1.25,"vacc":4.0}],"key":"com.example.host","types":[5]})");

  const auto urls = events.withTag(kSource, "url");
  ASSERT_EQ(urls.size(), 1u);
  // The logged address is the bare endpoint, without the application and user identifiers that the
  // request carries in its query.
  EXPECT_EQ(urls[0].details["msg"].asString(), server.url(kPath));
}

TEST_F(PoiPlaceOnServerDetectorTest, WithoutReadingsTheRequestIsStillSentAndAllIsMinusOne) {
  server.reply(kPath, replyOf(200, R"({"places":[]})"));

  calculate(PoiType::All, argsWith({}));
  ASSERT_TRUE(world.runUntilIdle());

  const auto requests = server.requests(kPath);
  ASSERT_EQ(requests.size(), 1u);
  // An empty list of readings is still written as a member, and All goes out as its raw value -1
  // and not as an empty list of types.
  EXPECT_EQ(requests[0].body, R"({"high_freq_locations":[],"key":"com.example.host","types":[-1]})");
}

struct PlaceCase {
  const char* name;
  LoopbackReply reply;
  // The expected place; none: the shared empty result.
  struct Expected {
    double latitude, longitude, radius;
    std::string name, id;
    std::vector<PoiType> types;
    ConfidenceLevel confidence;
  };
  std::optional<Expected> expected;
  // Refused for lying off the earth or having a negative radius, with one error line.
  bool outOfRange = false;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class PoiReplies : public PoiPlaceOnServerDetectorTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PoiReplies, TakeTheFirstPlaceOnlyWhenItHasARealPosition) {
  const PlaceCase& c = GetParam();
  server.reply(kPath, c.reply);

  calculate(PoiType::Cafe, argsWith({testing::pulled(40.7, -74.0, world.now())}));
  ASSERT_TRUE(world.runUntilIdle());

  ASSERT_EQ(completions.results.size(), 1u);
  EXPECT_EQ(completions.queues[0], "brisko:DefaultDispatcher");
  const auto& result = completions.results[0];
  // True when the body should have reached the reading step. It asks the library's own parser, so
  // the expected event counts follow that parser even for odd input such as 1e999.
  const bool replied = c.reply.status == 200 && JsonValue::parse(c.reply.body).value.has_value();
  // A readable reply logs one place event, and a second one when the place is accepted: Complete
  // gives 2, NoPlaces 1 and ServerError 0.
  EXPECT_EQ(events.withTag(kSource, "place").size(), replied ? (c.expected ? 2u : 1u) : 0u);
  EXPECT_EQ(events.withTag(kSource, "confidence").size(), c.expected ? 1u : 0u);
  EXPECT_EQ(events.withTag(kSource, "placeOutOfRange").size(), c.outOfRange ? 1u : 0u);
  // The checks after this read c.expected, so the cases without one have to leave here.
  if (!c.expected) {
    EXPECT_EQ(result, PlaceDetectionStrategyResult::emptyResult());
    return;
  }
  EXPECT_EQ(result->confidence(), c.expected->confidence);
  ASSERT_EQ(result->places().size(), 1u);
  auto place = std::dynamic_pointer_cast<PoiPlace>(result->places()[0]);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->location()->latitude(), c.expected->latitude);
  EXPECT_EQ(place->location()->longitude(), c.expected->longitude);
  EXPECT_EQ(place->radius(), c.expected->radius);
  EXPECT_EQ(place->name(), c.expected->name);
  EXPECT_EQ(place->id(), c.expected->id);
  EXPECT_EQ(place->types(), c.expected->types);
}

using E = PlaceCase::Expected;
INSTANTIATE_TEST_SUITE_P(
    Places, PoiReplies,
    ::testing::Values(
        PlaceCase{"Complete",
                  replyOf(200, R"({"places":[{"lat":40.71,"lng":-74.01,"radius":35.5,"name":"Corner Cafe",)"
                               R"("id":"c-17","types":[5],"confidence":"High"}]})"),
                  E{40.71, -74.01, 35.5, "Corner Cafe", "c-17", {PoiType::Cafe}, ConfidenceLevel::High}},
        PlaceCase{"OnlyTheFirstOfSeveral",
                  replyOf(200, R"({"places":[{"lat":1.5,"lng":2.5,"confidence":"Low"},{"lat":3,"lng":4}]})"),
                  E{1.5, 2.5, 0, "", "", {}, ConfidenceLevel::Low}},
        PlaceCase{"UnknownCategoriesDropped",
                  replyOf(200, R"({"places":[{"lat":1,"lng":2,"types":[3,0,99,5,"5",-1]}]})"),
                  E{1, 2, 0, "", "", {PoiType::Restaurant, PoiType::Cafe, PoiType::All}, ConfidenceLevel::Medium}},
        PlaceCase{"ConfidenceOfAnotherCase", replyOf(200, R"({"places":[{"lat":1,"lng":2,"confidence":"high"}]})"),
                  E{1, 2, 0, "", "", {}, ConfidenceLevel::Medium}},
        PlaceCase{"ConfidenceUndetermined",
                  replyOf(200, R"({"places":[{"lat":1,"lng":2,"confidence":"Undetermined"}]})"),
                  E{1, 2, 0, "", "", {}, ConfidenceLevel::Undetermined}},
        PlaceCase{"TextsOfTheWrongType", replyOf(200, R"({"places":[{"lat":1,"lng":2,"name":7,"id":null}]})"),
                  E{1, 2, 0, "", "", {}, ConfidenceLevel::Medium}},
        PlaceCase{"NoPlaces", replyOf(200, R"({"places":[]})"), std::nullopt},
        PlaceCase{"NullFirstPlace", replyOf(200, R"({"places":[null]})"), std::nullopt},
        PlaceCase{"FirstPlaceNotAnObject", replyOf(200, R"({"places":[5,{"lat":1,"lng":2}]})"), std::nullopt},
        PlaceCase{"PlacesNotAList", replyOf(200, R"({"places":{"lat":1,"lng":2}})"), std::nullopt},
        PlaceCase{"NoPlacesMember", replyOf(200, R"({})"), std::nullopt},
        PlaceCase{"WithoutLatitude", replyOf(200, R"({"places":[{"lng":2,"confidence":"High"}]})"), std::nullopt},
        PlaceCase{"WithoutLongitude", replyOf(200, R"({"places":[{"lat":1,"confidence":"High"}]})"), std::nullopt},
        PlaceCase{"LatitudeAsText", replyOf(200, R"({"places":[{"lat":"1","lng":2}]})"), std::nullopt},
        PlaceCase{"LatitudeOverflowing", replyOf(200, R"({"places":[{"lat":1e999,"lng":2}]})"), std::nullopt},
        PlaceCase{"RadiusOverflowing", replyOf(200, R"({"places":[{"lat":1,"lng":2,"radius":-1e999}]})"), std::nullopt},
        PlaceCase{"AtTheEdgesOfTheEarth", replyOf(200, R"({"places":[{"lat":-90,"lng":180,"radius":0}]})"),
                  E{-90, 180, 0, "", "", {}, ConfidenceLevel::Medium}},
        PlaceCase{"LatitudeBeyondThePole", replyOf(200, R"({"places":[{"lat":90.000001,"lng":2}]})"), std::nullopt,
                  true},
        PlaceCase{"LatitudeFarOff", replyOf(200, R"({"places":[{"lat":1000,"lng":2}]})"), std::nullopt, true},
        PlaceCase{"LongitudeBeyondTheDateLine", replyOf(200, R"({"places":[{"lat":1,"lng":-180.5}]})"), std::nullopt,
                  true},
        PlaceCase{"LongitudeFarOff", replyOf(200, R"({"places":[{"lat":1,"lng":-5000}]})"), std::nullopt, true},
        PlaceCase{"RadiusBeyondTheEarth", replyOf(200, R"({"places":[{"lat":1,"lng":2,"radius":1e300}]})"),
                  std::nullopt, true},
        PlaceCase{"RadiusNegative", replyOf(200, R"({"places":[{"lat":1,"lng":2,"radius":-5}]})"), std::nullopt, true},
        PlaceCase{"ServerError", replyOf(503, R"({"places":[{"lat":1,"lng":2}]})"), std::nullopt},
        PlaceCase{"NotJson", replyOf(200, R"({"places":[{"lat":1,)"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PoiPlaceOnServerDetectorTest, TheExchangeLogsItsFailuresUnderItsOwnSource) {
  // The body is not JSON either, but the status alone already makes this a failure.
  server.reply(kPath, replyOf(500, "busy"));

  calculate(PoiType::Bar, argsWith({}));
  ASSERT_TRUE(world.runUntilIdle());

  // The completion has arrived by now, so the exchange ended after this one request.
  EXPECT_EQ(events.withTag(kExchangeSource, "http request").size(), 1u);
  EXPECT_TRUE(events.withTag(kSource, "http request").empty());
  ASSERT_EQ(completions.results.size(), 1u);
  EXPECT_EQ(completions.results[0], PlaceDetectionStrategyResult::emptyResult());
}

TEST_F(PoiPlaceOnServerDetectorTest, AReadingThatCannotBeWrittenEndsAtOnceWithAWarning) {
  // The infinite value is the reading's speed. JSON cannot express it, so no body can be written
  // and the empty result is given before calculate returns.
  calculate(PoiType::Cafe,
            argsWith({testing::pulled(40.7, -74.0, world.now(), false, std::numeric_limits<double>::infinity())}));
  EXPECT_EQ(answeredInside, 1u);
  ASSERT_EQ(completions.results.size(), 1u);
  EXPECT_EQ(completions.results[0], PlaceDetectionStrategyResult::emptyResult());
  // Lets anything queued by mistake run, so that the request count of 0 below means something.
  ASSERT_TRUE(world.runUntilIdle());

  EXPECT_EQ(server.requestCount(), 0u);
  const auto warnings = events.withTag(kSource, "calculate");
  ASSERT_EQ(warnings.size(), 1u);
  // A warning with a message, so an unwritable reading is not logged as an error here.
  EXPECT_EQ(warnings[0].type, EventType::Warning);
  EXPECT_FALSE(warnings[0].details["msg"].asString().empty());
}

TEST(PoiDownloadResultTest, EachConstructorSetsTheTypeItNames) {
  auto at = std::make_shared<Location>(1.0, 2.0);
  auto cafe = std::make_shared<PoiPlace>(1.0, 2.0, 10.0, "c", "1", PoiType::Cafe);

  // The list of places selects the success constructor and the text below the failure one. Each
  // leaves the other's part empty, and both keep the location pointer they were given.
  const PoiDownloadResult success({cafe}, at);
  EXPECT_EQ(success.type(), PoiDownloadResultType::Success);
  EXPECT_EQ(success.pois().size(), 1u);
  EXPECT_TRUE(success.error().empty());
  EXPECT_EQ(success.location(), at);

  const PoiDownloadResult failure("no network", at);
  EXPECT_EQ(failure.type(), PoiDownloadResultType::Failure);
  EXPECT_TRUE(failure.pois().empty());
  EXPECT_EQ(failure.error(), "no network");

  // Covers the valid raw values 1 and 2 and their neighbours on both sides. Other numbers must
  // give no value, and a valid one must convert back to the number it came from.
  for (int raw : {-1, 0, 1, 2, 3}) {
    SCOPED_TRACE(raw);
    const auto type = poiDownloadResultTypeFromRawValue(raw);
    EXPECT_EQ(type.has_value(), raw == 1 || raw == 2);
    if (type) {
      EXPECT_EQ(rawValue(*type), raw);
    }
  }
}

}  // namespace
}  // namespace kelto
