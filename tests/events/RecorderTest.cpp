#include "events/KeltoEventDataRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "EventTestHelpers.h"
#include "scheduling/OneTimeAlarm.h"
#include "events/EventHttpDataDirectorySender.h"
#include "events/SdkEventRecorder.h"
#include "foundation/Extensions.h"
#include "runtime/SdkComponents.h"
#include "platform/Reachability.h"
#include "kelto/testing/SimWorld.h"
#include "platform/Platform.h"
#include "support/LogText.h"
#include "support/LoopbackServer.h"

namespace kelto {
namespace {

using testing::filesUnder;
using testing::LoopbackServer;
using testing::replyOf;
using testing::splitLines;
using testing::writeWholeFile;

// The number the recorder's next random draw returns. The backend below ignores the range it is
// asked for, so a test sets the draw itself, not a seed.
std::atomic<std::uint32_t> gDraw{0};

// Answers from the wifi switch and counts the questions, so a test can tell "asked and held back"
// from "never asked".
class FakeReachability : public platform::Reachability {
 public:
  std::optional<platform::ReachabilityFlags> flagsForHost(const std::string&) override {
    ++asked;
    // Without wifi the answer is still a value, with no flag set: "known to be unreachable", not
    // the empty optional that would mean no answer.
    platform::ReachabilityFlags flags;
    if (wifi) flags.raw = platform::ReachabilityFlags::kReachable;
    return flags;
  }
  std::atomic<bool> wifi{true};
  std::atomic<int> asked{0};
};

// Collects one upload's outcome.
struct UploadResult {
  // Guards the two fields while a completion writes them. The tests read them without it, so they
  // may do so only after runUntilIdle has returned.
  std::mutex m;
  std::optional<UploadEventArgs> args;
  int calls = 0;
  // The callback keeps a pointer to this object, so the result must outlive the upload it is
  // handed to. Counting calls shows a completion that runs twice, which the stored arguments alone
  // would hide.
  KeltoEventDataRecorder::UploadCompletion completion() {
    return [this](const UploadEventArgs& a) {
      std::lock_guard<std::mutex> lock(m);
      args.emplace(a);
      ++calls;
    };
  }
};

constexpr double kInterval = 3600;

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() : world(options()) {}

  platform::SimWorld::Options options() {
    SdkEventRecorder::isTesting = true;  // the library's own recorders stay quiet
    platform::SimWorld::Options o;
    o.configure = [this](PlatformConfig& config) {
      platform::Platform::configureBackends([&](platform::PlatformBackends& backends) {
        backends.randomUniform = [](std::uint32_t) { return gDraw.load(); };
      });
      platform::Platform::configureBackends(
          [&](platform::PlatformBackends& backends) { backends.reachability = reachability; });
      config.reachabilityProbeHost = "probe.test";
    };
    return o;
  }

  std::shared_ptr<KeltoEventDataRecorder> makeRecorder(bool isTesting = false, const std::string& path = "/event") {
    return KeltoEventDataRecorder::create(
        "test_logs", kInterval, server.url(path), [] { return std::make_shared<EventHttpDataDirectorySender>(); },
        isTesting, SdkComponents::shared()->locationManager(), SdkComponents::shared()->scheduler());
  }

  // Reads the alarm back from the user defaults, not from the recorder, so a test sees what a
  // relaunch would find. Empty when nothing is stored under the key.
  std::optional<Date> storedFireDate(const std::string& key) {
    OneTimeAlarm::registerForArchiving();
    auto alarm = UserDefaultsExtensions::getObject<OneTimeAlarm>(key);
    if (!alarm) return std::nullopt;
    return alarm->fireDate();
  }

  std::string dir() const { return world.documentsDirectory() + "/test_logs"; }

  std::shared_ptr<FakeReachability> reachability = std::make_shared<FakeReachability>();
  platform::SimWorld world;
  LoopbackServer server;
};

TEST_F(RecorderTest, TheWifiRuleHoldsBackNineDrawsInTenWithoutWifiAndAsksOnlyForThem) {
  server.reply("/event", replyOf(200, ""));
  auto recorder = makeRecorder();
  const struct {
    std::uint32_t draw;
    bool wifi;
    bool uploads;
    bool asksReachability;
  } cases[] = {
      {0, false, false, true},  {10, false, false, true}, {89, false, false, true},
      {90, false, true, false}, {95, false, true, false}, {99, false, true, false},
      {0, true, true, true},    {89, true, true, true},   {90, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.draw) + (c.wifi ? " with wifi" : " without wifi"));
    gDraw = c.draw;
    reachability->wifi = c.wifi;
    reachability->asked = 0;
    server.clearRequests();
    for (const auto& f : filesUnder(dir())) std::filesystem::remove(f);
    recorder->write(EventType::Location, JsonValue::object());

    UploadResult result;
    recorder->forceUploadInternal(result.completion());
    ASSERT_TRUE(world.runUntilIdle());
    ASSERT_EQ(result.calls, 1);
    EXPECT_EQ(reachability->asked.load(), c.asksReachability ? 1 : 0);
    if (c.uploads) {
      EXPECT_TRUE(result.args->success);
      EXPECT_EQ(result.args->filesUploaded.size(), 1u);
      EXPECT_EQ(server.requestCount(), 1u);
      EXPECT_TRUE(filesUnder(dir()).empty());
    } else {
      EXPECT_FALSE(result.args->success);
      EXPECT_TRUE(result.args->filesUploaded.empty());
      EXPECT_EQ(result.args->totalFileSize, 0);
      EXPECT_EQ(server.requestCount(), 0u);
      EXPECT_EQ(filesUnder(dir()).size(), 1u);  // untouched, for the next attempt
    }
    // Whatever the outcome, the next attempt is a full interval after this one.
    EXPECT_DOUBLE_EQ(recorder->uploadAlarm()->fireDate(), world.now() + kInterval);
    EXPECT_EQ(storedFireDate(recorder->uploadTimerKey()), world.now() + kInterval);
    world.advance(60);
  }
}

// Draw 0 without wifi is a combination the rule holds back in the test above, so the upload can
// only come from the different entry point.
TEST_F(RecorderTest, ForceUploadSkipsTheWifiRule) {
  gDraw = 0;
  reachability->wifi = false;
  server.reply("/event", replyOf(200, ""));
  auto recorder = makeRecorder();
  recorder->write(EventType::Location, JsonValue::object());
  UploadResult result;
  recorder->forceUpload(result.completion());
  ASSERT_TRUE(world.runUntilIdle());
  ASSERT_EQ(result.calls, 1);
  EXPECT_TRUE(result.args->success);
  EXPECT_EQ(reachability->asked.load(), 0);
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(RecorderTest, TheResultListsEveryFileWithTheirSizesEvenWhenOneIsRefused) {
  server.replyWith("/event",
                   [](const testing::RecordedRequest& r) { return replyOf(r.body.size() == 100 ? 500 : 200, ""); });
  auto recorder = makeRecorder();
  writeWholeFile(dir() + "/edf_1.log", std::string(99, 'a') + "\n");
  writeWholeFile(dir() + "/edf_2.log", std::string(199, 'b') + "\n");
  UploadResult result;
  recorder->forceUpload(result.completion());
  ASSERT_TRUE(world.runUntilIdle());
  ASSERT_EQ(result.calls, 1);
  EXPECT_FALSE(result.args->success);
  EXPECT_EQ(result.args->totalFileSize, 300);
  auto uploaded = result.args->filesUploaded;
  std::sort(uploaded.begin(), uploaded.end());
  EXPECT_EQ(uploaded, (std::vector<std::string>{dir() + "/edf_1.log", dir() + "/edf_2.log"}));
  EXPECT_EQ(filesUnder(dir()), std::vector<std::string>{dir() + "/edf_1.log"});
  auto logged = testing::loggedObjects(testing::logText(), "KeltoEventDataRecorder(test_logs).uploading");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["totalFileSize"].asDouble(), 300);
}

// An empty directory counts as a success, and it still moves the alarm on by a full interval, so a
// quiet period does not end the uploads.
TEST_F(RecorderTest, NothingToSendSucceedsWithoutARequest) {
  auto recorder = makeRecorder();
  UploadResult result;
  recorder->forceUpload(result.completion());
  ASSERT_TRUE(world.runUntilIdle());
  ASSERT_EQ(result.calls, 1);
  EXPECT_TRUE(result.args->success);
  EXPECT_TRUE(result.args->filesUploaded.empty());
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_DOUBLE_EQ(recorder->uploadAlarm()->fireDate(), world.now() + kInterval);
}

TEST_F(RecorderTest, ARecordWrittenDuringAnUploadGoesToANewFileForTheNextUpload) {
  testing::LoopbackReply stalled = replyOf(200, "");
  // Holds the reply back until release, which keeps the first upload open while the second record
  // is written.
  stalled.stall = true;
  server.reply("/event", stalled);
  auto recorder = makeRecorder();
  recorder->write(EventType::Location, JsonValue::object({{"n", 1}}));
  UploadResult first;
  recorder->forceUpload(first.completion());
  // Once the request has arrived the first file is already on its way, so the next record truly
  // falls in the middle of an upload.
  ASSERT_TRUE(server.waitForRequests(1));
  recorder->write(EventType::Location, JsonValue::object({{"n", 2}}));
  recorder->eventRecorder().flushSync();
  server.release();
  ASSERT_TRUE(world.runUntilIdle());
  ASSERT_EQ(first.calls, 1);
  EXPECT_EQ(first.args->filesUploaded.size(), 1u);

  server.reply("/event", replyOf(200, ""));
  UploadResult second;
  recorder->forceUpload(second.completion());
  ASSERT_TRUE(world.runUntilIdle());
  ASSERT_EQ(second.args->filesUploaded.size(), 1u);
  EXPECT_NE(second.args->filesUploaded[0], first.args->filesUploaded[0]);
  auto requests = server.requests("/event");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("\"n\":1"), std::string::npos);
  EXPECT_NE(requests[1].body.find("\"n\":2"), std::string::npos);
  // The first record must not travel twice: its file was accepted, and the second record did not
  // join it.
  EXPECT_EQ(requests[1].body.find("\"n\":1"), std::string::npos);
}

TEST_F(RecorderTest, TheAlarmUploadsWhenDueAndReArmsAFullIntervalLater) {
  // A draw of 99 passes the wifi rule, so only the alarm decides when a request goes out.
  gDraw = 99;
  server.reply("/event", replyOf(200, ""));
  const Date start = world.now();
  auto recorder = makeRecorder();
  EXPECT_EQ(storedFireDate(recorder->uploadTimerKey()), start + kInterval);
  recorder->write(EventType::Location, JsonValue::object());

  world.advance(kInterval - 1);
  EXPECT_EQ(server.requestCount(), 0u);
  world.advance(1);
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(storedFireDate(recorder->uploadTimerKey()), start + 2 * kInterval);
  EXPECT_DOUBLE_EQ(recorder->uploadAlarm()->fireDate(), start + 2 * kInterval);

  // forceUpload takes the pending alarm off and arms a new one a full interval from then.
  world.advance(600);
  UploadResult result;
  recorder->forceUpload(result.completion());
  ASSERT_TRUE(world.runUntilIdle());
  // The forced upload runs at start + 4200, so the new date is start + 7800 and replaces the
  // pending start + 7200.
  EXPECT_EQ(storedFireDate(recorder->uploadTimerKey()), start + kInterval + 600 + kInterval);
  // From start + 4200 this advances 3001 seconds to start + 7201, one second past the replaced
  // date. The single callback left is the new alarm.
  world.advance(kInterval - 600 + 1);  // past the old date: nothing rings there any more
  EXPECT_EQ(SdkComponents::shared()->scheduler()->numCallbacks(), 1u);
}

// A stored alarm that could never ring, or not for longer than an interval, would stop uploads;
// it is replaced as a missing one is. Anything due within an interval (or overdue) is kept.
TEST_F(RecorderTest, AStoredAlarmThatIsNoDateOrTooFarAheadIsReplacedByOneAnIntervalFromNow) {
  // Keeps the wifi rule out of the way, so a missing upload can only be the alarm's doing.
  gDraw = 99;
  server.reply("/event", replyOf(200, ""));
  const double inf = std::numeric_limits<double>::infinity();
  // Each stored date as it stands to the moment the case runs.
  const struct {
    const char* name;
    std::function<Date(Date)> stored;
    bool kept;
  } cases[] = {
      {"not a number", [](Date) { return std::nan(""); }, false},
      {"infinitely far", [inf](Date) { return inf; }, false},
      {"infinitely past", [inf](Date) { return -inf; }, false},
      {"just past an interval ahead", [inf](Date now) { return std::nextafter(now + kInterval, inf); }, false},
      {"a century ahead", [](Date now) { return now + 100 * 365 * 86400.0; }, false},
      {"an interval ahead", [](Date now) { return now + kInterval; }, true},
      {"a minute ahead", [](Date now) { return now + 60; }, true},
      {"overdue", [](Date now) { return now - 60; }, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory of its own gives each case its own key, so neither a stored alarm nor a log line
    // of one case is mistaken for another's.
    const std::string directory = "alarm_logs_" + std::to_string(n++);
    const std::string key = std::string(KeltoEventDataRecorder::UPLOAD_TIMER_KEY_PREFIX) + directory;
    const Date stored = c.stored(world.now());
    // Has to be stored before create, which is where the recorder looks for an earlier alarm.
    UserDefaultsExtensions::setAndEncodeObject(OneTimeAlarm::withFireDate(stored), key);
    const std::size_t linesBefore = testing::countOccurrences(testing::logText(), "stored upload alarm '" + key + "'");
    server.clearRequests();

    auto recorder = KeltoEventDataRecorder::create(
        directory, kInterval, server.url("/event"), [] { return std::make_shared<EventHttpDataDirectorySender>(); },
        false, SdkComponents::shared()->locationManager(), SdkComponents::shared()->scheduler());
    // The limit is exact: a date 3600 seconds ahead is kept, the next larger double is replaced.
    const Date expected = c.kept ? stored : world.now() + kInterval;
    // An overdue alarm has rung inside create and been replaced by the next one.
    if (!c.kept || stored > world.now()) {
      EXPECT_EQ(recorder->uploadAlarm()->fireDate(), expected);
      EXPECT_EQ(storedFireDate(key), expected);
    }
    EXPECT_EQ(testing::countOccurrences(testing::logText(), "stored upload alarm '" + key + "'") - linesBefore,
              c.kept ? 0u : 1u);

    // Whatever was stored, a record written now is uploaded within an interval.
    recorder->write(EventType::Location, JsonValue::object());
    // One interval gives exactly one upload in every case. The alarm a minute ahead rings at 60
    // and then not before 3660; the overdue one rang before the record existed and rings again at
    // 3600.
    world.advance(kInterval);
    EXPECT_EQ(server.requests("/event").size(), 1u);
  }
}

// Two intervals pass the stored date without a request, while a forced upload still works and
// leaves the new alarm unstarted as well.
TEST_F(RecorderTest, InTestingTheAlarmIsStoredButNeverStarted) {
  server.reply("/event", replyOf(200, ""));
  auto recorder = makeRecorder(true);
  EXPECT_EQ(storedFireDate(recorder->uploadTimerKey()), world.now() + kInterval);
  EXPECT_FALSE(recorder->uploadAlarm()->isStarted());
  recorder->write(EventType::Location, JsonValue::object());
  world.advance(2 * kInterval);
  EXPECT_EQ(server.requestCount(), 0u);

  UploadResult result;
  recorder->forceUpload(result.completion());
  ASSERT_TRUE(world.runUntilIdle());
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_FALSE(recorder->uploadAlarm()->isStarted());
  EXPECT_EQ(SdkComponents::shared()->scheduler()->numCallbacks(), 0u);
}

// Writers at full rate on real threads while uploads list, send and delete: every record ends up
// either uploaded or still on disk, exactly once, and every line is whole.
TEST_F(RecorderTest, UnderFullLoadEveryRecordIsUploadedOrLeftExactlyOnce) {
  // Guards both counters, which the server's handler changes while the test thread is busy with
  // uploads.
  std::mutex m;
  std::size_t uploadedLines = 0;
  std::size_t brokenLines = 0;
  server.replyWith("/event", [&](const testing::RecordedRequest& r) {
    std::lock_guard<std::mutex> lock(m);
    for (const auto& line : splitLines(r.body)) {
      if (JsonValue::parse(line).value) {
        ++uploadedLines;
      } else {
        ++brokenLines;
      }
    }
    // A body has to end on a line boundary. A last piece without its newline counts as broken even
    // if it happens to parse.
    if (!r.body.empty() && r.body.back() != '\n') ++brokenLines;
    return replyOf(200, "");
  });
  // In testing mode no alarm starts, so every upload comes from the loop below.
  auto recorder = makeRecorder(true);
  const int writers = 4;
  const int perWriter = 3000;
  std::atomic<int> writersDone{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < perWriter; ++i) {
        recorder->write(EventType::Location, JsonValue::object({{"w", w}, {"i", i}, {"pad", std::string(40, 'x')}}));
      }
      ++writersDone;
    });
  }
  int uploads = 0;
  // Goes on until the writers are done and at least three uploads have run, so uploads overlap the
  // writing even when the writers finish quickly.
  while (writersDone.load() < writers || uploads < 3) {
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    // The callback refers to locals of this round, so the round may not end before it has run. It
    // notifies with the mutex held, which keeps the waiter from leaving and destroying the
    // condition variable in the middle of the call.
    recorder->forceUpload([&](const UploadEventArgs&) {
      std::lock_guard<std::mutex> lock(doneMutex);
      done = true;
      doneCv.notify_all();
    });
    std::unique_lock<std::mutex> lock(doneMutex);
    // The predicate also covers a completion that came before the wait began.
    ASSERT_TRUE(doneCv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
    ++uploads;
  }
  // Join first, then flush: only then is every record queued and the flush sure to cover the last
  // ones.
  for (auto& t : threads) t.join();
  recorder->eventRecorder().flushSync();
  ASSERT_TRUE(world.runUntilIdle());

  std::size_t leftLines = 0;
  for (const auto& f : filesUnder(dir())) leftLines += splitLines(testing::readWholeFile(f)).size();
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(brokenLines, 0u);
  // 4 writers with 3000 records make 12000. A lost record lowers the sum, one both uploaded and
  // left on disk raises it.
  EXPECT_EQ(uploadedLines + leftLines, static_cast<std::size_t>(writers * perWriter));
  // Without this, a run that uploaded nothing and left everything on disk would pass.
  EXPECT_GT(uploadedLines, 0u);
}

}  // namespace
}  // namespace kelto
