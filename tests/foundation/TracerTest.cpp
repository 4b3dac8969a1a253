/*
 * Checks that a Tracer call writes one line to the log sink and then records one event with
 * source, tag and an optional msg. The fixture reads the lines back with sinkLines and the events
 * through an EventCapture. Other tests cover the departures from that pairing: objects that cannot
 * be serialized, calls made from inside the event writer, the lines-only scope, and the plain line
 * functions, which leave no event.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "FoundationTestSupport.h"
#include "foundation/Tracer.h"
#include "platform/Log.h"
#include "kelto/testing/SimWorld.h"

namespace kelto {
namespace {

using testing::EventCapture;
using testing::sinkLines;

class TracerTest : public ::testing::Test {
 protected:
  platform::SimWorld world;
  // Declared after world, so it is built later and destroyed first, while the world still exists.
  EventCapture capture;
};

// Mixes text, a whole number and a fraction. 52.5 has an exact binary form, so it can be compared
// with plain equality.
JsonValue sampleObject() { return JsonValue::object({{"name", "home"}, {"radius", 150}, {"lat", 52.5}}); }

struct TracerCase {
  const char* name;
  std::function<void()> call;
  std::string line;
  EventType type;
  JsonValue details;
};

TEST_F(TracerTest, EachFormWritesItsLineThenRecordsItsEvent) {
  // The line carries the object as the writer's pretty text, while the event carries the object
  // itself.
  const std::string json = *sampleObject().write(true).text;
  // Calls without a message must leave the msg key out altogether, so the base has none; with()
  // adds it to a copy.
  const JsonValue base = JsonValue::object({{"source", "VisitDetector"}, {"tag", "stop"}});
  auto with = [&](JsonValue msg) {
    JsonValue d = base;
    d.set("msg", std::move(msg));
    return d;
  };
  // The text forms are called with a literal, a std::string and a std::string_view, and each must
  // arrive as text. An empty message still counts as one: the line keeps its " : " and the event
  // its msg.
  const std::vector<TracerCase> cases = {
      {"log", [] { Tracer::log("VisitDetector", "stop"); }, "VisitDetector.stop", EventType::Debug, base},
      {"log str", [] { Tracer::log("VisitDetector", "stop", std::string("m")); }, "VisitDetector.stop : m",
       EventType::Debug, with("m")},
      {"log details", [] { Tracer::log("VisitDetector", "stop", sampleObject()); }, "VisitDetector.stop : " + json,
       EventType::Debug, with(sampleObject())},
      {"warning", [] { Tracer::logWarning("VisitDetector", "stop"); }, "!WARNING!: VisitDetector.stop",
       EventType::Warning, base},
      {"warning str", [] { Tracer::logWarning("VisitDetector", "stop", "m"); }, "!WARNING!: VisitDetector.stop : m",
       EventType::Warning, with("m")},
      {"warning obj", [] { Tracer::logWarning("VisitDetector", "stop", sampleObject()); },
       "!WARNING!: VisitDetector.stop : " + json, EventType::Warning, with(sampleObject())},
      {"error", [] { Tracer::logError("VisitDetector", "stop"); }, "!!!ERROR!!!: VisitDetector.stop", EventType::Error,
       base},
      {"error str", [] { Tracer::logError("VisitDetector", "stop", std::string_view("m")); },
       "!!!ERROR!!!: VisitDetector.stop : m", EventType::Error, with("m")},
      {"error obj", [] { Tracer::logError("VisitDetector", "stop", sampleObject()); },
       "!!!ERROR!!!: VisitDetector.stop : " + json, EventType::Error, with(sampleObject())},
      {"empty message", [] { Tracer::log("VisitDetector", "stop", ""); }, "VisitDetector.stop : ", EventType::Debug,
       with("")},
  };

  std::vector<std::string> expectedLines;
  for (const auto& c : cases) {
    // The capture is not cleared between cases, so each call is judged by a growth of exactly one,
    // and back() is then its event.
    const std::size_t before = capture.events().size();
    c.call();
    const auto events = capture.events();
    ASSERT_EQ(events.size(), before + 1) << c.name;
    EXPECT_EQ(events.back().type, c.type) << c.name;
    EXPECT_EQ(events.back().details, c.details) << c.name << ": " << Tracer::description(events.back().details);
    expectedLines.push_back(c.line);
  }
  // Comparing the whole sink once at the end also catches extra lines and a wrong order.
  EXPECT_EQ(sinkLines(world.now()), expectedLines);
}

TEST_F(TracerTest, ObjectKeepsItsStructureInTheEvent) {
  Tracer::log("Place", "details", sampleObject());
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  const JsonValue msg = events[0].details["msg"];
  ASSERT_TRUE(msg.isObject());
  EXPECT_EQ(msg["radius"].intValue(), 150);
  EXPECT_EQ(msg["lat"].doubleValue(), 52.5);
}

TEST_F(TracerTest, UnserializableObjectReportsCannotSerializeBeforeTheCallsOwnLineAndEvent) {
  // JSON has no notation for NaN, so the writer refuses the object, while description still prints
  // it as nan.
  JsonValue bad = JsonValue::object({{"speed", std::numeric_limits<double>::quiet_NaN()}});
  Tracer::logWarning("LocationManager", "reading", bad);

  const std::string desc = Tracer::description(bad);
  EXPECT_EQ(desc, "{\"speed\":nan}");
  const auto events = capture.events();
  // One call gives two events: first the error Tracer reports about the object, then the warning
  // that was asked for. A bad object must not cost the caller its own event.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, EventType::Error);
  EXPECT_EQ(events[0].details,
            JsonValue::object({{"source", "Tracer"}, {"tag", "Cannot serialize"}, {"msg", "object: " + desc}}));
  EXPECT_EQ(events[1].type, EventType::Warning);
  EXPECT_EQ(events[1].details["tag"].stringValue(), "reading");
  EXPECT_EQ(sinkLines(world.now()),
            (std::vector<std::string>{"!!!ERROR!!!: Tracer.Cannot serialize : object: " + desc,
                                      "!WARNING!: LocationManager.reading : Cannot serialize: " + desc}));
}

TEST_F(TracerTest, ToJSONAnswersPrettyTextOrTheCannotSerializeText) {
  EXPECT_EQ(Tracer::toJSON(sampleObject()), *sampleObject().write(true).text);
  EXPECT_TRUE(capture.events().empty());

  // The bytes ff and fe do not occur in UTF-8, so this text cannot be written as JSON either.
  JsonValue badText = JsonValue::array({JsonValue(std::string("\xff\xfe"))});
  const std::string result = Tracer::toJSON(badText);
  EXPECT_EQ(result, "Cannot serialize: " + Tracer::description(badText));
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].details["tag"].stringValue(), "Cannot serialize");
}

// A tree the writer refuses for its depth is described down to the writer's bound only.
TEST_F(TracerTest, ATreeTooDeepToWriteIsDescribedUpToTheBound) {
  const struct {
    std::size_t depth;
    std::size_t described;
  } cases[] = {{JsonValue::kMaxDepth + 1, JsonValue::kMaxDepth}, {200000, JsonValue::kMaxDepth}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    JsonValue deep = JsonValue::object();
    // Wraps the object from the inside out, adding depth - 1 arrays. Moving the tree avoids
    // copying all of it at each level.
    for (std::size_t i = 1; i < c.depth; ++i) {
      JsonValue outer = JsonValue::array();
      outer.push(std::move(deep));
      deep = std::move(outer);
    }
    // At kMaxDepth + 1 there are exactly kMaxDepth arrays around the object, so the cut falls on
    // the object and shows "{...}". At 200000 the cut falls on one more array and shows "[...]".
    const std::string expected =
        std::string(c.described, '[') + (c.depth > c.described + 1 ? "[...]" : "{...}") + std::string(c.described, ']');
    EXPECT_EQ(Tracer::description(deep), expected);
    EXPECT_EQ(Tracer::toJSON(deep), "Cannot serialize: " + expected);
  }
}

TEST_F(TracerTest, LineFunctionsRecordNoEvent) {
  trace("AlarmScheduler.[Listening for location]");
  traceWarning("w");
  traceError("e");
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(sinkLines(world.now()),
            (std::vector<std::string>{"AlarmScheduler.[Listening for location]", "!WARNING!: w", "!!!ERROR!!!: e"}));
}

// A Tracer call reached from inside the recorder (its construction or its writer) must not come
// back into it: it leaves its line and no event.
TEST_F(TracerTest, CallFromInsideTheRecorderDegradesToALine) {
  int inner = 0;
  // The writer logs in turn. If that call reached the writer again the two would recurse without
  // end, so inner must stop at 1.
  Tracer::setEventWriterForTesting([&inner](TraceLevel, const JsonValue&) {
    ++inner;
    Tracer::logError("SdkEventRecorder", "setting_up");
  });
  Tracer::log("KeltoSdk", "register");
  EXPECT_EQ(inner, 1);
  // The outer line stands first, which shows that a line is written before its event is handed to
  // the writer.
  EXPECT_EQ(sinkLines(world.now()),
            (std::vector<std::string>{"KeltoSdk.register", "!!!ERROR!!!: SdkEventRecorder.setting_up"}));
}

TEST_F(TracerTest, LinesOnlyScopeHoldsOnItsOwnThreadOnly) {
  {
    Tracer::LinesOnlyScope scope;
    Tracer::log("SdkEventRecorder", "setting_up");
    // Runs and is joined while the scope is still open on the test's thread, so its event shows
    // that the scope does not reach other threads.
    std::thread other([] { Tracer::log("Other", "thread"); });
    other.join();
  }
  Tracer::log("After", "scope");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].details["source"].stringValue(), "Other");
  EXPECT_EQ(events[1].details["source"].stringValue(), "After");
}

TEST_F(TracerTest, PlatformLinesEndInTheSink) {
  // Lines from the platform layer get the same prefixes by level, and none for Info, but must not
  // turn into events.
  platform::logLine(platform::LogLevel::Error, "SerialQueue.sync : inline");
  platform::logLine(platform::LogLevel::Warning, "Http.send : slow");
  platform::logLine(platform::LogLevel::Info, "Reachability.start");
  EXPECT_EQ(sinkLines(world.now()), (std::vector<std::string>{"!!!ERROR!!!: SerialQueue.sync : inline",
                                                              "!WARNING!: Http.send : slow", "Reachability.start"}));
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(TracerTest, CallsFromManyThreadsAllArrive) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kCalls; ++i) Tracer::log("T" + std::to_string(t), std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(capture.events().size(), static_cast<std::size_t>(kThreads * kCalls));
  const auto lines = sinkLines(world.now());
  // Later code indexes by thread number and expects a full set, so a wrong count of lines ends the
  // test here.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kCalls));
  // Lines of one thread keep their order.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    // For "T3.7" the dot is at 2, so the digits are substr(1, 1), which is "3". The line must then
    // carry thread 3's next number, while lines of different threads may interleave freely.
    const int t = std::stoi(line.substr(1, line.find('.') - 1));
    EXPECT_EQ(line, "T" + std::to_string(t) + "." + std::to_string(next[t]++));
  }
}

}  // namespace
}  // namespace kelto
