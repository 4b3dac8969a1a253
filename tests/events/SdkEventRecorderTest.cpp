/*
 * Checks how events written through SdkEventRecorder reach two on-disk recorders, "logs" and
 * "personalized_logs", and when their files are uploaded. The fixture tests write an event, flush
 * both recorders and read the JSON records back from the simulated documents directory, telling
 * them apart by a unique marker or tag. The upload tests instead point the library at a loopback
 * server and compare its requests with the files and the stored alarm dates. The relaunch test
 * runs three child processes in a fixed order over one data directory, so each child depends on
 * the state left by the one before it.
 */
#include "events/SdkEventRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "EventTestHelpers.h"
#include "scheduling/OneTimeAlarm.h"
#include "events/EventSink.h"
#include "events/KeltoEventDataRecorder.h"
#include "foundation/Extensions.h"
#include "runtime/SdkComponents.h"
#include "foundation/SdkAppContext.h"
#include "foundation/Tracer.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "kelto/testing/SimWorld.h"
#include "support/ChildProcess.h"
#include "support/LogText.h"
#include "support/LoopbackServer.h"

namespace kelto {
namespace {

using testing::recordsUnder;
using testsupport::ChildProcess;

// Each recorder archives its upload alarm in the user defaults under its own key, which lets the
// tests read the two fire dates independently.
constexpr const char* kMainKey = "brisko:KeltoEventDataRecorder:logs";
constexpr const char* kPersonalKey = "brisko:KeltoEventDataRecorder:personalized_logs";

// Reads the alarm back from its archived form, not from a live object, so the result is what a
// later launch would find. It is nullopt when no alarm can be read under the key.
std::optional<Date> storedFireDate(const std::string& key) {
  // The alarm class is registered before the read because the archive is decoded through
  // registered classes.
  OneTimeAlarm::registerForArchiving();
  auto alarm = UserDefaultsExtensions::getObject<OneTimeAlarm>(key);
  if (!alarm) return std::nullopt;
  return alarm->fireDate();
}

// Writes out what both recorders hold, so a test can read the files straight afterwards. Both
// pointers are dereferenced unchecked, so the two recorders must already exist.
void flushBoth() {
  SdkEventRecorder::instance().eventRecorder()->eventRecorder().flushSync();
  SdkEventRecorder::instance().personalizedEventRecorder()->eventRecorder().flushSync();
}

// The records carrying details {"marker": marker} under the directory.
std::vector<JsonValue> marked(const std::string& directory, const std::string& marker) {
  std::vector<JsonValue> found;
  for (auto& record : recordsUnder(directory)) {
    if (record["details"]["marker"].asString() == marker) found.push_back(record);
  }
  return found;
}

class SdkEventRecorderTest : public ::testing::Test {
 protected:
  // The body runs after world has been constructed but before the test body, so the flag is
  // already set when a test first touches the recorder.
  SdkEventRecorderTest() { SdkEventRecorder::isTesting = true; }
  platform::SimWorld world;
  std::string logs() const { return world.documentsDirectory() + "/logs"; }
  std::string personal() const { return world.documentsDirectory() + "/personalized_logs"; }
};

// Pins the routing table: Debug is recorded only when isKeltoApp is set, Visit goes to both
// recorders, and the other listed types go to the main one alone.
TEST_F(SdkEventRecorderTest, RoutesEachTypeToItsRecorders) {
  const struct {
    EventType type;
    bool keltoApp;
    bool inLogs;
    bool inPersonal;
  } cases[] = {
      {EventType::Debug, false, false, false},
      {EventType::Debug, true, true, false},
      {EventType::Visit, false, true, true},
      {EventType::Warning, false, true, false},
      {EventType::Error, false, true, false},
      {EventType::Location, false, true, false},
      {EventType::PersonalizedPlaceIdentified, false, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Records of earlier cases stay in the same directories, so each case needs its own marker:
    // the Visit case, third in the table, looks for "m2" only.
    const std::string marker = "m" + std::to_string(n++);
    SCOPED_TRACE(marker + " " + description(c.type));
    platform::Platform::instance().setInfoValue("isKeltoApp", c.keltoApp);
    SdkEventRecorder::instance().write(c.type, JsonValue::object({{"marker", marker}}));
    flushBoth();
    auto inLogs = marked(logs(), marker);
    auto inPersonal = marked(personal(), marker);
    EXPECT_EQ(inLogs.size(), c.inLogs ? 1u : 0u);
    EXPECT_EQ(inPersonal.size(), c.inPersonal ? 1u : 0u);
    // A failed EXPECT does not end the test, so the emptiness check keeps the index valid when the
    // count above was wrong.
    if (!inLogs.empty()) {
      EXPECT_EQ(inLogs[0]["event_type"].asInt(), rawValue(c.type));
    }
    // Only the Visit case gets here. One write yields two records, and each must carry a different
    // session_event_id.
    if (!inLogs.empty() && !inPersonal.empty()) {
      EXPECT_NE(inLogs[0]["session_event_id"].asInt(), inPersonal[0]["session_event_id"].asInt());
    }
  }
}

// What a component built before the recorders writes through its sink: dropped with one error
// line until the sink is bound (a test observer still sees it), then recorded into the first pair
// bound, routed as the pair routes it.
TEST_F(SdkEventRecorderTest, ASinkDropsWithOneLineUntilBoundThenRecordsIntoTheFirstPairBound) {
  EventSink sink;
  std::vector<std::string> observed;
  // The observer holds a reference to the local vector, so it has to be removed before that vector
  // goes out of scope.
  SdkEventRecorder::setWriteObserverForTesting(
      [&observed](EventType, const JsonValue& details) { observed.push_back(details["marker"].asString()); });
  sink.write(EventType::Location, JsonValue::object({{"marker", "unbound 1"}}));
  // Details given as a callable are still built here, because the observer needs them even though
  // the event is then dropped. This second drop must add no second log line, hence the count of
  // one below.
  sink.writeDeferred(EventType::Location, [] { return JsonValue::object({{"marker", "unbound 2"}}); });
  EXPECT_EQ(testing::countOccurrences(testing::logText(), "no event recorder is installed; events are dropped"), 1u);

  sink.bind(SdkEventRecorder::instance());
  // The second bind must change nothing: the events written next are looked for in the directories
  // of the first pair.
  sink.bind(SdkEventRecorder::detached());
  sink.write(EventType::Visit, JsonValue::object({{"marker", "bound"}}));
  sink.writeDeferred(EventType::Location, [] { return JsonValue::object({{"marker", "bound, deferred"}}); });
  SdkEventRecorder::setWriteObserverForTesting(nullptr);
  flushBoth();
  EXPECT_EQ(observed, (std::vector<std::string>{"unbound 1", "unbound 2", "bound", "bound, deferred"}));
  for (const char* marker : {"unbound 1", "unbound 2"}) {
    SCOPED_TRACE(marker);
    EXPECT_TRUE(marked(logs(), marker).empty());
  }
  // Visit is routed to both directories, while the deferred Location event is expected in the main
  // logs.
  EXPECT_EQ(marked(logs(), "bound").size(), 1u);
  EXPECT_EQ(marked(personal(), "bound").size(), 1u);
  EXPECT_EQ(marked(logs(), "bound, deferred").size(), 1u);
}

// A Tracer diagnostic reaches the logs as its level's event, details and all, wherever the
// recorder keeps that level, and a test observer sees every one, the dropped Debug ones included.
TEST_F(SdkEventRecorderTest, TracerDiagnosticsAreRecordedWhereTheirLevelIsKept) {
  using Emit = void (*)(const std::string& tag);
  // Each row is one way of calling Tracer, with the event type it must turn into and, where the
  // message is plain text, that text.
  const struct {
    const char* form;
    Emit emit;
    EventType type;
    const char* msg;  // nullptr: the details hold no "msg"
  } forms[] = {
      {"debug", [](const std::string& tag) { Tracer::log("RecorderTest", tag); }, EventType::Debug, nullptr},
      {"debug text", [](const std::string& tag) { Tracer::log("RecorderTest", tag, "some text"); }, EventType::Debug,
       "some text"},
      {"debug object",
       [](const std::string& tag) {
         Tracer::log("RecorderTest", tag, JsonValue::object({{"k", "v"}}));
       },
       EventType::Debug, nullptr},
      {"warning", [](const std::string& tag) { Tracer::logWarning("RecorderTest", tag); }, EventType::Warning, nullptr},
      {"error text", [](const std::string& tag) { Tracer::logError("RecorderTest", tag, "bad"); }, EventType::Error,
       "bad"},
  };
  // Five forms, each with and without the app flag and the observer, give twenty runs, tagged "t0"
  // to "t19" so that records of earlier runs are not counted.
  int n = 0;
  for (const auto& form : forms) {
    for (const bool keltoApp : {false, true}) {
      for (const bool observed : {false, true}) {
        const std::string tag = "t" + std::to_string(n++);
        SCOPED_TRACE(tag + " " + form.form + (keltoApp ? " in the maker's app" : "") + (observed ? " observed" : ""));
        platform::Platform::instance().setInfoValue("isKeltoApp", keltoApp);
        std::vector<JsonValue> seen;
        if (observed) {
          // Other events may pass the observer as well, so only details with this run's tag are
          // collected.
          SdkEventRecorder::setWriteObserverForTesting([&seen, tag](EventType, const JsonValue& details) {
            if (details["tag"].asString() == tag) seen.push_back(details);
          });
        }
        form.emit(tag);
        // Removed before seen is destroyed at the end of this run, as the callback refers to it.
        SdkEventRecorder::setWriteObserverForTesting(nullptr);
        flushBoth();
        std::vector<JsonValue> inLogs;
        for (auto& record : recordsUnder(logs())) {
          if (record["details"]["tag"].asString() == tag) inLogs.push_back(record);
        }
        // Debug is the one level that depends on the app flag; a warning or an error is kept
        // either way.
        const bool kept = form.type != EventType::Debug || keltoApp;
        // An ASSERT, because the checks below index the first record.
        ASSERT_EQ(inLogs.size(), kept ? 1u : 0u);
        // The observer's count depends on observed alone, not on kept: a Debug event dropped from
        // the logs is still seen once.
        EXPECT_EQ(seen.size(), observed ? 1u : 0u);
        if (kept) {
          EXPECT_EQ(inLogs[0]["event_type"].asInt(), rawValue(form.type));
          EXPECT_EQ(inLogs[0]["details"]["source"].asString(), "RecorderTest");
          if (form.msg) {
            EXPECT_EQ(inLogs[0]["details"]["msg"].asString(), form.msg);
          }
          // In this form msg is an object, so it is checked through its key "k" and not through
          // the table's text column.
          if (std::string(form.form) == "debug object") {
            EXPECT_EQ(inLogs[0]["details"]["msg"]["k"].asString(), "v");
          }
        }
      }
    }
  }
}

// The first write builds the recorders, their directories and their stored alarm dates. With
// isTesting set, the dates are saved but nothing is scheduled to ring.
TEST_F(SdkEventRecorderTest, TheFirstUseBuildsBothRecordersOnceAndInTestingStartsNoAlarm) {
  SdkEventRecorder::instance().write(EventType::Location);
  auto& recorder = SdkEventRecorder::instance();
  ASSERT_TRUE(recorder.eventRecorder());
  ASSERT_TRUE(recorder.personalizedEventRecorder());
  EXPECT_EQ(recorder.eventRecorder()->description(), "KeltoEventDataRecorder(logs)");
  EXPECT_EQ(recorder.personalizedEventRecorder()->description(), "KeltoEventDataRecorder(personalized_logs)");
  EXPECT_TRUE(std::filesystem::is_directory(logs()));
  EXPECT_TRUE(std::filesystem::is_directory(personal()));
  // The simulated clock has not been moved since the write, so the dates are exactly six and
  // twenty-four hours from now.
  EXPECT_EQ(storedFireDate(kMainKey), world.now() + 6 * 3600);
  EXPECT_EQ(storedFireDate(kPersonalKey), world.now() + 24 * 3600);
  EXPECT_EQ(SdkComponents::shared()->scheduler()->numCallbacks(), 0u);
  // Although instance() is called repeatedly, the setup line appears once, which shows that the
  // pair is built a single time.
  EXPECT_EQ(testing::countOccurrences(testing::logText(), "SdkEventRecorder.setting_up"), 1u);
}

// The personal-place upload keeps visit files for twelve days of the library's clock, counted
// back from the moment of each upload.
TEST(SdkEventRecorderPersonalUpload, DeletesVisitFilesTwelveDaysOldByTheLibraryClockAndSendsYoungerOnes) {
  SdkEventRecorder::isTesting = true;
  testing::LoopbackServer server;
  server.reply("/personalized_places/identify", testing::replyOf(200, "{}"));
  // The server has to be running before the world is built, because its address goes into the
  // configuration. That is why this test builds its own world and does not use the fixture.
  platform::SimWorld::Options options;
  options.configure = [&server](PlatformConfig& config) {
    config.personalizedPlacesIdentifyBaseUrl = server.baseUrl();
  };
  platform::SimWorld world(options);
  auto& recorder = SdkEventRecorder::instance();
  constexpr double kDay = 86400.0;
  const struct {
    // The two ages lie just either side of the twelve-day limit: 11.9 days is kept and sent, 12.1
    // days is deleted unsent.
    double daysAfterCreation;
    bool kept;
  } cases[] = {{11.9, true}, {12.1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.daysAfterCreation);
    // Requests pile up on the server, so they are cleared to make the count below belong to this
    // case.
    server.clearRequests();
    recorder.write(EventType::Visit, JsonValue::object({{"marker", "visit"}}));
    flushBoth();
    const auto files = testing::filesUnder(world.documentsDirectory() + "/personalized_logs");
    ASSERT_EQ(files.size(), 1u);
    // The age is measured from the creation date the file system reports, so the faked clock is
    // set relative to that date and not to the simulated world's time.
    const Date created = platform::FileSystem::attributes(files[0])->creationDate;
    // The clock callback refers to locals of this iteration, so it must be reset before the
    // iteration ends, and only after the upload has run under it.
    SdkAppContext::setGetCurrentDate([&] { return created + c.daysAfterCreation * kDay; });

    // Atomic, so the count stays valid if the completion runs on another thread.
    std::atomic<int> completions{0};
    recorder.personalizedEventRecorder()->forceUpload([&](const UploadEventArgs& args) {
      EXPECT_TRUE(args.success);
      ++completions;
    });
    ASSERT_TRUE(world.runUntilIdle());
    SdkAppContext::setGetCurrentDate(nullptr);
    // The completion is expected once, with success, in both cases, even when the only file was
    // too old and no request was made.
    EXPECT_EQ(completions.load(), 1);
    // A kept file is still on disk after its successful upload; sending does not remove it.
    EXPECT_EQ(std::filesystem::exists(files[0]), c.kept);
    const auto requests = server.requests("/personalized_places/identify");
    ASSERT_EQ(requests.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_NE(requests[0].body.find("\"marker\":\"visit\""), std::string::npos);
    }
    // The next case expects exactly one file, so a kept one is removed here. If the upload already
    // deleted it, remove simply returns false.
    std::filesystem::remove(files[0]);
  }
}

// ---- The upload alarms across real relaunches -----------------------------------------------

constexpr Date kFirstLaunch = 1772438400.0;
// Dates count in seconds, so the first main alarm is due at 1772438400 + 6 * 3600 = 1772460000.
constexpr double kHour = 3600.0;

// An unset variable reads as an empty string, which strtod in launchOptions turns into a start
// time of 0.
std::string env(const char* name) { return ChildProcess::environmentValue(name).value_or(""); }

// One launch of the library over the data directory the parent handed down.
platform::SimWorld::Options launchOptions() {
  platform::SimWorld::Options options;
  options.dataDirectory = env("KELTO_EVENTS_DATA");
  options.start = std::strtod(env("KELTO_EVENTS_START").c_str(), nullptr);
  const std::string base = env("KELTO_EVENTS_SERVER");
  // The address is captured by value because the callback runs after this function has returned.
  options.configure = [base](PlatformConfig& config) {
    // Both services share one server, and the parent tells their requests apart by path.
    config.eventServiceBaseUrl = base;
    config.personalizedPlacesIdentifyBaseUrl = base;
    platform::Platform::configureBackends([&](platform::PlatformBackends& backends) {
      backends.randomUniform = [](std::uint32_t) { return 99u; };
    });  // never held back for wifi
  };
  return options;
}

// The DISABLED_ prefix makes GoogleTest skip this in a normal run; the parent test starts it by
// name in a child process. It creates both alarms and leaves one Location and one Visit event on
// disk, with nothing due for upload yet.
TEST(SdkEventRecorderLaunch, DISABLED_ChildHalfFirst) {
  platform::SimWorld world(launchOptions());
  auto& recorder = SdkEventRecorder::instance();
  EXPECT_EQ(storedFireDate(kMainKey), kFirstLaunch + 6 * kHour);
  EXPECT_EQ(storedFireDate(kPersonalKey), kFirstLaunch + 24 * kHour);
  recorder.write(EventType::Location, JsonValue::object({{"marker", "first"}}));
  recorder.write(EventType::Visit, JsonValue::object({{"marker", "visit"}}));
  // The records must be in files before the process ends, or the next launch would have nothing to
  // upload.
  flushBoth();
  ASSERT_TRUE(world.runUntilIdle());
}

// Starts five hours after the first launch. The stored dates must stay at 6 h and 24 h and not be
// counted again from this start, which would give 11 h and 29 h.
TEST(SdkEventRecorderLaunch, DISABLED_ChildHalfBeforeTheFireDate) {
  platform::SimWorld world(launchOptions());
  auto& recorder = SdkEventRecorder::instance();
  ASSERT_TRUE(world.runUntilIdle());
  EXPECT_EQ(storedFireDate(kMainKey), kFirstLaunch + 6 * kHour);
  EXPECT_EQ(storedFireDate(kPersonalKey), kFirstLaunch + 24 * kHour);
  world.advanceTo(kFirstLaunch + 6 * kHour);  // the main upload rings here
  // After ringing, the main alarm is set six hours on from the ring: 6 h + 6 h = 12 h.
  EXPECT_EQ(storedFireDate(kMainKey), kFirstLaunch + 12 * kHour);
  // Written after the upload at 6 h, so this event waits on disk for the third launch.
  recorder.write(EventType::Location, JsonValue::object({{"marker", "second"}}));
  flushBoth();
  ASSERT_TRUE(world.runUntilIdle());
}

// Starts at 30 h, past the main alarm at 12 h and the personal one at 24 h. The new dates count
// from this launch, giving 36 h and 54 h, not from the missed dates.
TEST(SdkEventRecorderLaunch, DISABLED_ChildHalfAfterTheFireDates) {
  platform::SimWorld world(launchOptions());
  SdkEventRecorder::instance();  // both alarms are overdue: both upload now
  ASSERT_TRUE(world.runUntilIdle());
  EXPECT_EQ(storedFireDate(kMainKey), world.now() + 6 * kHour);
  EXPECT_EQ(storedFireDate(kPersonalKey), world.now() + 24 * kHour);
}

TEST(SdkEventRecorderRelaunch, UploadAlarmsKeepTheirDatesAcrossRelaunchesAndFireWhenOverdue) {
  testing::LoopbackServer server;
  server.reply("/event", testing::replyOf(200, ""));
  server.reply("/personalized_places/identify", testing::replyOf(200, "{}"));
  std::string data = (std::filesystem::temp_directory_path() / "kelto-events-relaunch-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so afterwards data holds the name of a new, unique
  // directory shared by the three children.
  ASSERT_NE(mkdtemp(data.data()), nullptr);

  // Runs one child test as a separate process, so that nothing but the data directory carries over
  // between launches. A failing child fails this test too and its output is shown.
  auto launch = [&](const std::string& test, Date at) {
    auto result = ChildProcess::run("SdkEventRecorderLaunch." + test, {{"KELTO_EVENTS_DATA", data},
                                                                       {"KELTO_EVENTS_START", std::to_string(at)},
                                                                       {"KELTO_EVENTS_SERVER", server.baseUrl()}});
    EXPECT_TRUE(result.passed()) << result.output;
  };

  launch("DISABLED_ChildHalfFirst", kFirstLaunch);
  EXPECT_EQ(server.requestCount(), 0u);

  // This child moves its clock from 5 h to 6 h, which rings the main alarm but not the personal
  // one, due at 24 h.
  launch("DISABLED_ChildHalfBeforeTheFireDate", kFirstLaunch + 5 * kHour);
  auto events = server.requests("/event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].body.find("\"marker\":\"first\""), std::string::npos);
  EXPECT_TRUE(server.requests("/personalized_places/identify").empty());

  launch("DISABLED_ChildHalfAfterTheFireDates", kFirstLaunch + 30 * kHour);
  events = server.requests("/event");
  // The server's list was not cleared, so it holds the earlier upload at index 0 and the new one
  // at index 1.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].body.find("\"marker\":\"second\""), std::string::npos);
  auto identify = server.requests("/personalized_places/identify");
  ASSERT_EQ(identify.size(), 1u);
  EXPECT_NE(identify[0].body.find("\"marker\":\"visit\""), std::string::npos);
  // The Location event never went to the personal recorder, so its marker must be missing from
  // this upload.
  EXPECT_EQ(identify[0].body.find("\"marker\":\"first\""), std::string::npos);

  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace kelto
