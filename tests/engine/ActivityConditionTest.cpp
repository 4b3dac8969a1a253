#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConditionsTestSupport.h"
#include "engine/ActivityCondition.h"
#include "foundation/SdkAppContext.h"
#include "support/LoopbackServer.h"

using namespace kelto;
using namespace kelto::conditionstest;
using kelto::testing::LoopbackReply;
using kelto::testing::LoopbackServer;

namespace {

constexpr const char* kPath = "/activity_v2/detect";

LoopbackReply replyOf(int status, std::string body) {
  LoopbackReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Flags that are not parameters keep their defaults, which the expected body below shows as false.
MotionActivitySample sample(Date start, MotionActivityConfidence confidence, bool walking, bool automotive) {
  MotionActivitySample s;
  s.startDate = start;
  s.confidence = confidence;
  s.walking = walking;
  s.automotive = automotive;
  // This text must not reach the service. The byte-for-byte comparison of the body would fail if
  // it did.
  s.context = "not sent";
  return s;
}

// The activity service, started before the world whose configuration names its port.
struct WithActivityService {
  LoopbackServer server;
};

// Bases are built in the order listed, so the server is already running when the lambda asks for
// its address while the world is being built. As a member of this class it would not exist yet.
// Destruction runs the other way, so the server also outlives the world.
class ActivityConditionTest : public WithActivityService, public EngineFixture {
 protected:
  ActivityConditionTest()
      : EngineFixture(platform::SimWorld::Options::withConfig(
            [this](PlatformConfig& config) { config.activityConditionBaseUrl = server.baseUrl(); })) {}

  // One evaluation, run to its end.
  void evaluate(const std::shared_ptr<ActivityCondition>& condition, Answers& answers, const std::string& name = "a") {
    // The closure points into `answers`, which must therefore stay alive until the evaluation has
    // settled.
    onQueue([&] { condition->validate(context, answers.closure(name)); });
    settle();
  }

  // Starts capturing after the base fixture has set up and settled, so setup lines do not appear
  // in it. It is removed before the world is torn down.
  TraceCapture trace;
};

// The window is the 1800 seconds before the system clock's now, whatever the library's own clock
// says; the body carries the samples in it, pretty-printed, and the lower-case activity type.
TEST_F(ActivityConditionTest, PostsTheLastThirtyMinutesOfMotionAsPrettyJson) {
  // Sets the library's own clock to a value far from the system's. A window taken from it would
  // run from -800 to 1000 and fail the query check below.
  SdkAppContext::setGetCurrentDate([] { return 1000.0; });
  const Date now = world.now();  // 2026-03-02 08:00:00 UTC
  // The first sample is 2400 seconds old and falls outside the 1800-second window. The other two,
  // 600 and 60 seconds old, appear in the body as 07:50 and 07:59.
  world.motion().setHistory({
      sample(now - 2400, MotionActivityConfidence::High, false, true),  // before the window
      sample(now - 600, MotionActivityConfidence::Medium, true, false),
      sample(now - 60, MotionActivityConfidence::High, false, true),
  });
  server.reply(kPath, replyOf(200, R"({"matched":true})"));
  auto condition = std::make_shared<ActivityCondition>(ActivityType::Walking);
  Answers answers;
  evaluate(condition, answers);

  EXPECT_EQ(world.motion().queries(), (std::vector<platform::SimulatedMotion::Query>{{now - 1800, now}}));
  const auto requests = server.requests(kPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  ASSERT_TRUE(requests[0].query.has_value());
  // Only the presence of the two parameters is checked, not their values.
  EXPECT_NE(requests[0].query->find("app_id="), std::string::npos);
  EXPECT_NE(requests[0].query->find("user_id="), std::string::npos);
  // The whole text is compared, so indentation, alphabetical key order and date format are all
  // part of what is fixed here. Medium and High confidence go out as the numbers 1 and 2, and
  // `end_time` is the end of the queried window.
  EXPECT_EQ(requests[0].body,
            "{\n"
            "  \"activities\": [\n"
            "    {\n"
            "      \"automotive\": false,\n"
            "      \"confidence\": 1,\n"
            "      \"cycling\": false,\n"
            "      \"running\": false,\n"
            "      \"start_date\": \"2026-03-02 07:50:00 +0000\",\n"
            "      \"stationary\": false,\n"
            "      \"unknown\": false,\n"
            "      \"walking\": true\n"
            "    },\n"
            "    {\n"
            "      \"automotive\": true,\n"
            "      \"confidence\": 2,\n"
            "      \"cycling\": false,\n"
            "      \"running\": false,\n"
            "      \"start_date\": \"2026-03-02 07:59:00 +0000\",\n"
            "      \"stationary\": false,\n"
            "      \"unknown\": false,\n"
            "      \"walking\": false\n"
            "    }\n"
            "  ],\n"
            "  \"activity_type\": \"walking\",\n"
            "  \"end_time\": \"2026-03-02 08:00:00 +0000\"\n"
            "}");
  EXPECT_EQ(answers.taken(), (std::vector<std::string>{"a:true"}));
  EXPECT_EQ(trace.linesOf("ActivityCondition"),
            (std::vector<std::string>{"debug ActivityCondition.evaluateActivities"}));
}

// No motion at all, and a motion backend that fails, both still ask the service, with an empty list.
TEST_F(ActivityConditionTest, NoSamplesStillPostsAnEmptyList) {
  struct Case {
    const char* what;
    bool failBackend;
  };
  for (const Case& c : {Case{"no motion in the window", false}, Case{"the motion backend fails", true}}) {
    SCOPED_TRACE(c.what);
    // Both cases use the same server, so without this the second would find two requests.
    server.clearRequests();
    // Passing no error also clears one set earlier, which keeps the cases independent of their
    // order.
    world.motion().setError(c.failBackend ? std::optional<SensorError>(SensorError{}) : std::nullopt);
    server.reply(kPath, replyOf(200, R"({"matched":false})"));
    auto condition = std::make_shared<ActivityCondition>(ActivityType::Cycling);
    Answers answers;
    evaluate(condition, answers);
    const auto requests = server.requests(kPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto body = JsonValue::parse(requests[0].body);
    ASSERT_TRUE(body.value);
    // The type is checked as well as the size, so that a null or missing key cannot pass for an
    // empty list.
    EXPECT_TRUE((*body.value)["activities"].isArray());
    EXPECT_EQ((*body.value)["activities"].size(), 0u);
    EXPECT_EQ((*body.value)["activity_type"].asString(), "cycling");
    EXPECT_EQ(answers.taken(), (std::vector<std::string>{"a:false"}));
  }
}

// Only a JSON boolean under "matched" is an answer; everything else is false, with no event.
TEST_F(ActivityConditionTest, ReplyTable) {
  struct Case {
    const char* what;
    LoopbackReply reply;
    bool answer;
    std::optional<bool> eventMatch;  // the ActivityDetermined event, when one is recorded
    std::vector<std::string> lines;  // after the request line
  };
  const std::string malformed = "error ActivityCondition.asyncRequestCompleted : matched not well formatted";
  const std::string invalid = "warning ActivityCondition.asyncRequestCompleted : response not valid";
  const std::vector<Case> cases = {
      {"matched true", replyOf(200, R"({"matched":true,"other":1})"), true, true, {}},
      {"matched false", replyOf(200, R"({"matched":false})"), false, false, {}},
      {"matched as a number", replyOf(200, R"({"matched":1})"), false, std::nullopt, {malformed, invalid}},
      {"matched as a text", replyOf(200, R"({"matched":"true"})"), false, std::nullopt, {malformed, invalid}},
      {"matched missing", replyOf(200, "{}"), false, std::nullopt, {malformed, invalid}},
      {"a list", replyOf(200, "[true]"), false, std::nullopt, {malformed, invalid}},
      // The exchange's own lines come first, under the condition's name.
      {"status 500",
       replyOf(500, R"({"matched":true})"),
       false,
       std::nullopt,
       {"warning ActivityCondition.http request", invalid}},
      {"not JSON", replyOf(200, "matched"), false, std::nullopt, {"error ActivityCondition.parsing json", invalid}},
  };
  auto condition = std::make_shared<ActivityCondition>(ActivityType::Walking);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.reply(kPath, c.reply);
    const std::size_t eventsBefore = detailsOf(EventType::ActivityDetermined).size();
    trace.clear();
    Answers answers;
    evaluate(condition, answers);
    EXPECT_EQ(answers.taken(), (std::vector<std::string>{c.answer ? "a:true" : "a:false"}));
    EXPECT_TRUE(answers.allOnLibraryQueue());
    const auto events = detailsOf(EventType::ActivityDetermined);
    if (c.eventMatch) {
      ASSERT_EQ(events.size(), eventsBefore + 1);
      EXPECT_EQ(events.back(), JsonValue::object({{"match", *c.eventMatch}, {"activity", "Walking"}}));
    } else {
      EXPECT_EQ(events.size(), eventsBefore);
    }
    std::vector<std::string> expected = {"debug ActivityCondition.evaluateActivities"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(trace.linesOf("ActivityCondition"), expected);
  }
}

// Two evaluations in flight at once are each answered once, from their own reply, and a stop in
// between changes nothing.
TEST_F(ActivityConditionTest, OverlappingEvaluationsAreEachAnsweredOnce) {
  // Both replies are the same because the test does not fix which request is served first.
  server.replySequence(kPath, {replyOf(200, R"({"matched":true})"), replyOf(200, R"({"matched":true})")});
  auto condition = std::make_shared<ActivityCondition>(ActivityType::Running);
  Answers answers;
  // All three calls share one block on a serial queue, so nothing else on that queue can run
  // between them and both evaluations are open when `stop` is called.
  onQueue([&] {
    condition->validate(context, answers.closure("first"));
    condition->validate(context, answers.closure("second"));
    condition->stop();
  });
  settle();
  auto taken = answers.taken();
  // The two replies may complete in either order, so the names are sorted before they are
  // compared.
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<std::string>{"first:true", "second:true"}));
  EXPECT_EQ(server.requests(kPath).size(), 2u);
}

// An evaluation without a context to ask is still answered, false, on the library's queue.
TEST_F(ActivityConditionTest, NoContextAnswersFalse) {
  auto condition = std::make_shared<ActivityCondition>(ActivityType::Walking);
  Answers answers;
  onQueue([&] { condition->validate(nullptr, answers.closure()); });
  EXPECT_EQ(answers.taken(), (std::vector<std::string>{"a:false"}));
  EXPECT_TRUE(answers.allOnLibraryQueue());
  // Looks at requests in total rather than those for one path, so it also rules out a request sent
  // elsewhere.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ActivityConditionTest, DescribesItself) {
  for (ActivityType type : {ActivityType::Automotive, ActivityType::Stationary, ActivityType::Unknown}) {
    SCOPED_TRACE(description(type));
    ActivityCondition condition(type);
    EXPECT_EQ(condition.desc(), "ActivityCondition");
    EXPECT_EQ(condition.details(), JsonValue::object({{"condition", "Activity"}, {"activityType", description(type)}}));
    EXPECT_EQ(condition.activityPullInterval(), 1800.0);
    // What is kept is what a write put there, from then on.
    const JsonValue written = JsonValue::object({{"condition", "Activity"}, {"note", "host's own"}});
    // The written object has no "activityType", and none may be added back when it is read. The
    // second read shows that the first one did not change what is kept.
    condition.setDetails(written);
    EXPECT_EQ(condition.details(), written);
    EXPECT_EQ(condition.details(), written);
  }
}

}  // namespace
