#include "events/HttpDataFileSender.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "EventTestHelpers.h"
#include "events/EventDataFile.h"
#include "events/SdkEventRecorder.h"
#include "foundation/SdkAppContext.h"
#include "kelto/testing/SimWorld.h"
#include "platform/Platform.h"
#include "support/ChildProcess.h"
#include "support/LogText.h"
#include "support/LoopbackServer.h"

namespace kelto {
namespace {

using testing::LoopbackReply;
using testing::LoopbackServer;
using testing::writeWholeFile;

// What one sendFile call ended with, and where.
struct Outcome {
  // Held while a callback fills in the fields, which may happen on the sender's queue. The tests
  // read them without it, once the call has been answered.
  std::mutex m;
  int successes = 0;
  int errors = 0;
  std::string body;
  bool beforeReturn = false;
  bool onSenderQueue = false;
};

// Both members are shared pointers, so the copy captured by the callbacks and the copy returned to
// the test refer to the same state, and that state lives on even if the test drops its copy.
struct Call {
  std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
  std::shared_ptr<std::atomic<bool>> returned = std::make_shared<std::atomic<bool>>(false);
};

Call send(HttpDataFileSender& sender, const std::string& path) {
  Call call;
  // Captures call by value, since an asynchronous answer arrives after this function and its
  // locals are gone. Counting successes and errors separately lets a test notice a second answer.
  auto record = [call](bool success, std::string body) {
    std::lock_guard<std::mutex> lock(call.outcome->m);
    (success ? call.outcome->successes : call.outcome->errors)++;
    call.outcome->body = std::move(body);
    // returned is set after sendFile comes back, so it is still false when the answer was given
    // inside the call.
    call.outcome->beforeReturn = !call.returned->load();
    call.outcome->onSenderQueue = HttpDataFileSender::queue().isCurrent();
  };
  sender.sendFile(
      path, [record](const platform::HttpData& data) { record(true, std::string(data.begin(), data.end())); },
      [record] { record(false, ""); });
  call.returned->store(true);
  return call;
}

class HttpDataFileSenderTest : public ::testing::Test {
 protected:
  HttpDataFileSenderTest() { SdkEventRecorder::isTesting = true; }
  platform::SimWorld world;
  LoopbackServer server;
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = world.documentsDirectory() + "/upload/" + name;
    writeWholeFile(path, bytes);
    return path;
  }
};

TEST_F(HttpDataFileSenderTest, PostsTheExactBytesWithTheAppContextAfterTheEndpointsQuery) {
  server.reply("/event", testing::replyOf(200, "thanks"));
  std::string bytes = "{\"a\":1}\n";
  // The explicit length is needed because the literal starts with a zero byte, at which a plain
  // conversion from a C string would stop.
  bytes += std::string("\x00\xFF\xC3\x28\n", 5);  // anything goes: the body is the file unchanged
  const std::string path = file("edf_1.log", bytes);

  HttpDataFileSender sender(server.url("/event?batch=7"));
  auto call = send(sender, path);
  ASSERT_TRUE(world.runUntilIdle());

  EXPECT_EQ(call.outcome->successes, 1);
  EXPECT_EQ(call.outcome->errors, 0);
  EXPECT_EQ(call.outcome->body, "thanks");
  EXPECT_FALSE(call.outcome->beforeReturn);
  EXPECT_TRUE(call.outcome->onSenderQueue);

  auto requests = server.requests("/event");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(requests[0].body, bytes);
  // The query already present in the endpoint comes first and unchanged; the two ids are appended
  // with "&" instead of starting a second query.
  EXPECT_EQ(requests[0].query, "batch=7&app_id=" + SdkAppContext::appId() + "&user_id=" + SdkAppContext::userId());
  // The sender never deletes what it sent; that is the directory sender's decision.
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(HttpDataFileSenderTest, OnlyStatus200IsSuccess) {
  const struct {
    int status;
    bool success;
  } cases[] = {{200, true}, {201, false}, {304, false}, {500, false}};
  const std::string url = server.url("/event");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.reply("/event", testing::replyOf(c.status, ""));
    HttpDataFileSender sender(url);
    // The same path is written anew for each status, so the cases do not depend on what the
    // previous one left behind.
    auto call = send(sender, file("edf_s.log", "line\n"));
    ASSERT_TRUE(world.runUntilIdle());
    EXPECT_EQ(call.outcome->successes, c.success ? 1 : 0);
    EXPECT_EQ(call.outcome->errors, c.success ? 0 : 1);
    EXPECT_TRUE(call.outcome->onSenderQueue);
    const std::string warning = "!WARNING!: HttpDataFileSender.sendFile : Status code not OK, status code was " +
                                std::to_string(c.status) + " for url: '" + url + "'";
    // The status is part of the text, so warnings of earlier cases, which are still in the log,
    // are not counted.
    EXPECT_EQ(testing::countOccurrences(testing::logText(), warning), c.success ? 0u : 1u);
  }
  // One request for each status also shows that a refused upload is not repeated by the sender
  // itself.
  EXPECT_EQ(server.requests("/event").size(), std::size(cases));
}

TEST_F(HttpDataFileSenderTest, ARefusedConnectionEndsInOnErrorOnTheSenderQueue) {
  const std::string url = LoopbackServer::refusingUrl("/event");
  HttpDataFileSender sender(url);
  auto call = send(sender, file("edf_r.log", "line\n"));
  ASSERT_TRUE(world.runUntilIdle());
  EXPECT_EQ(call.outcome->errors, 1);
  EXPECT_EQ(call.outcome->successes, 0);
  EXPECT_TRUE(call.outcome->onSenderQueue);
  // The warning quotes the transport's own description of the failure.
  const std::string text = testing::logText();
  const std::string warning = "!WARNING!: HttpDataFileSender.sendFile : Problem contacting url: " + url + ", error: '";
  const auto at = text.find(warning);
  ASSERT_NE(at, std::string::npos) << text;
  const auto end = text.find('\n', at);
  const std::string line = text.substr(at, end - at);
  // One more than the prefix would be just the closing quote, so this requires a description that
  // is not empty.
  EXPECT_GT(line.size(), warning.size() + 1);
  EXPECT_EQ(line.back(), '\'');
}

TEST_F(HttpDataFileSenderTest, EmptyAndMissingFilesAreAnsweredBeforeSendFileReturns) {
  HttpDataFileSender sender(server.url("/event"));
  const std::string empty = file("edf_empty.log", "");
  auto emptyCall = send(sender, empty);
  // Checked without running the world first, because the answer must already be there. An empty
  // file counts as a success and is removed, as there is nothing to deliver.
  EXPECT_EQ(emptyCall.outcome->successes, 1);
  EXPECT_TRUE(emptyCall.outcome->beforeReturn);
  EXPECT_EQ(emptyCall.outcome->body, "");
  EXPECT_FALSE(std::filesystem::exists(empty));

  const std::string missing = world.documentsDirectory() + "/upload/edf_missing.log";
  auto missingCall = send(sender, missing);
  EXPECT_EQ(missingCall.outcome->errors, 1);
  EXPECT_TRUE(missingCall.outcome->beforeReturn);

  const std::string text = testing::logText();
  EXPECT_EQ(testing::countOccurrences(
                text, "!WARNING!: HttpDataFileSender.sendFile : size of file was 0, file: '" + empty + "'"),
            1u);
  EXPECT_EQ(testing::countOccurrences(
                text, "!!!ERROR!!!: HttpDataFileSender.sendFile : Could not open file: '" + missing + "'"),
            1u);

  // Whether a directory can be opened for reading differs between platforms, so either answer is
  // accepted, as long as there is exactly one and it comes before the return.
  auto directoryCall = send(sender, world.documentsDirectory() + "/upload");
  EXPECT_EQ(directoryCall.outcome->errors + directoryCall.outcome->successes, 1);
  EXPECT_TRUE(directoryCall.outcome->beforeReturn);

  ASSERT_TRUE(world.runUntilIdle());
  EXPECT_EQ(server.requestCount(), 0u);
}

// The request as the transport receives it: what the loopback server cannot see.
class RecordingTransport : public platform::HttpTransport {
 public:
  void start(platform::UrlRequest request, std::function<void(platform::HttpTransportResult)> done) override {
    {
      // The lock ends with this block, before done runs, so that a start reached from done could
      // take it again instead of deadlocking.
      std::lock_guard<std::mutex> lock(m);
      requests.push_back(request);
    }
    platform::HttpTransportResult result;
    result.response = platform::HttpUrlResponse(request.url().value_or(""), 200);
    result.data = platform::HttpData{};
    done(std::move(result));
  }
  std::mutex m;
  std::vector<platform::UrlRequest> requests;
};

TEST(HttpDataFileSenderRequest, TimesOutAfterAMinuteAndIgnoresEveryCache) {
  SdkEventRecorder::isTesting = true;
  auto transport = std::make_shared<RecordingTransport>();
  platform::SimWorld::Options options;
  options.configure = [transport](PlatformConfig&) {
    platform::Platform::configureBackends(
        [&](platform::PlatformBackends& backends) { backends.httpTransport = transport; });
  };
  platform::SimWorld world(options);
  const std::string path = world.documentsDirectory() + "/edf_t.log";
  writeWholeFile(path, "line\n");

  HttpDataFileSender sender("http://127.0.0.1:9/event");
  std::atomic<int> successes{0};
  sender.sendFile(
      path, [&](const platform::HttpData&) { ++successes; }, [] {});
  ASSERT_TRUE(world.runUntilIdle());
  EXPECT_EQ(successes, 1);
  ASSERT_EQ(transport->requests.size(), 1u);
  const auto& request = transport->requests[0];
  EXPECT_DOUBLE_EQ(request.timeoutInterval(), 60.0);
  EXPECT_EQ(request.cachePolicy(), platform::UrlRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData);
  EXPECT_EQ(request.httpMethod(), "POST");
}

// A kill inside a write leaves the file's last line unfinished. Whatever a kill left, what is sent
// holds every whole line and nothing else.
TEST_F(HttpDataFileSenderTest, ATornLastLineNeverReachesTheServiceAndEveryWholeLineDoes) {
  server.reply("/event", testing::replyOf(200, ""));
  // What follows the last line feed decides. If it parses as a JSON object, just the line feed was
  // lost and is added; otherwise the tail is cut off. So {"b":2} is completed, while 12 is valid
  // JSON but no object and goes. If nothing remains, the file is removed and the call still
  // succeeds without a request.
  const struct {
    const char* name;
    std::string stored;
    std::optional<std::string> sent;  // nothing: nothing is sent and the file is removed
    std::string afterwards;           // the file once repaired (when it is kept)
  } cases[] = {
      {"torn inside the last record", "{\"a\":1}\n{\"b\":2}\n{\"c\":", "{\"a\":1}\n{\"b\":2}\n",
       "{\"a\":1}\n{\"b\":2}\n"},
      {"only its line feed lost", "{\"a\":1}\n{\"b\":2}", "{\"a\":1}\n{\"b\":2}\n", "{\"a\":1}\n{\"b\":2}\n"},
      {"torn inside a text", "{\"a\":1}\n{\"t\":\"x}\"", "{\"a\":1}\n", "{\"a\":1}\n"},
      {"a number is no record", "{\"a\":1}\n12", "{\"a\":1}\n", "{\"a\":1}\n"},
      {"nothing but a torn line", "{\"a\":", std::nullopt, ""},
      {"whole lines only", "{\"a\":1}\n", "{\"a\":1}\n", "{\"a\":1}\n"},
  };
  HttpDataFileSender sender(server.url("/event"));
  std::size_t repairs = 0;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    // A new name for each case keeps the log lines counted by path apart.
    const std::string path = file("edf_torn" + std::to_string(n++) + ".log", c.stored);
    auto call = send(sender, path);
    ASSERT_TRUE(world.runUntilIdle());
    EXPECT_EQ(call.outcome->successes, 1);
    const auto requests = server.requests("/event");
    if (c.sent) {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].body, *c.sent);
      EXPECT_EQ(testing::readWholeFile(path), c.afterwards);
    } else {
      EXPECT_TRUE(requests.empty());
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    // A running total, because the log keeps the repairs of earlier cases: it grows when the
    // stored bytes differ from the repaired ones and ends at 5 for the six rows.
    repairs += c.stored == c.afterwards ? 0 : 1;
    EXPECT_EQ(testing::countOccurrences(testing::logText(), "!!!ERROR!!!: EventDataFile.repairTornTail : "), repairs);
    // The repair's line names the file, and so does the warning for a file left empty.
    EXPECT_EQ(testing::countOccurrences(testing::logText(), "file: '" + path + "'"),
              (c.stored == c.afterwards ? 0u : 1u) + (c.sent ? 0u : 1u));
  }
}

// Environment variable through which the parent tells the child process where to write.
constexpr const char* kKilledDirectoryVariable = "KELTO_TEST_KILLED_WRITER_DIR";

// Writers killed with SIGKILL at random points of their batches, twenty times over: each leaves
// a file that may end in a torn line. Sending them delivers exactly the whole lines.
TEST_F(HttpDataFileSenderTest, WritersKilledMidBatchLeaveFilesThatSendEveryWholeLineAndNoTornOne) {
  const std::string directory = world.documentsDirectory() + "/killed";
  std::filesystem::create_directories(directory);
  std::mt19937 random(20261228);
  constexpr int kKills = 20;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    auto child = testsupport::ChildProcess::start("HttpDataFileSenderTest.DISABLED_ChildHalfWritesBatchesUntilKilled",
                                                  {{kKilledDirectoryVariable, directory}});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->waitForOutput("writing\n"));
    // The moment of the kill is what the test varies: somewhere inside the next batches.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
    child->signal(SIGKILL);
    const auto result = child->wait();
    EXPECT_TRUE(result.finished) << result.output;
  }

  // Every whole line the writers left, and how many files end in a torn one.
  std::size_t wholeLines = 0;
  std::size_t torn = 0;
  const auto files = testing::filesUnder(directory);
  ASSERT_EQ(files.size(), static_cast<std::size_t>(kKills));
  for (const auto& path : files) {
    const std::string text = testing::readWholeFile(path);
    wholeLines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (text.empty() || text.back() == '\n') continue;
    ++torn;
    // A kill just before a line feed leaves the record itself whole: it is sent too.
    const auto last = JsonValue::parse(std::string_view(text).substr(text.rfind('\n') + 1));
    wholeLines += last.value && last.value->isObject() ? 1 : 0;
  }
  RecordProperty("tornFiles", static_cast<int>(torn));

  server.reply("/event", testing::replyOf(200, ""));
  HttpDataFileSender sender(server.url("/event"));
  for (const auto& path : files) send(sender, path);
  ASSERT_TRUE(world.runUntilIdle());
  std::size_t sentLines = 0;
  for (const auto& request : server.requests("/event")) {
    ASSERT_FALSE(request.body.empty());
    EXPECT_EQ(request.body.back(), '\n');
    for (const auto& line : testing::splitLines(request.body)) {
      const auto parsed = JsonValue::parse(line);
      ASSERT_TRUE(parsed.value && parsed.value->isObject()) << line.substr(0, 80);
      ++sentLines;
    }
  }
  EXPECT_EQ(sentLines, wholeLines);
  EXPECT_EQ(testing::countOccurrences(testing::logText(), "!!!ERROR!!!: EventDataFile.repairTornTail : "), torn);
}

// The child half: the library's event file, written in large batches (one write each) until the
// parent kills it; it says when the first batch is on disk.
TEST_F(HttpDataFileSenderTest, DISABLED_ChildHalfWritesBatchesUntilKilled) {
  const auto directory = testsupport::ChildProcess::environmentValue(kKilledDirectoryVariable);
  ASSERT_TRUE(directory);
  EventDataFile file([&](const std::string& name) { return *directory + "/" + name; });
  ASSERT_TRUE(file.hasHandle());
  // Lines of differing lengths, so that the page boundaries a kill tears at fall inside them.
  std::vector<std::string> lines;
  for (std::size_t pad = 200; pad < 207; ++pad) {
    lines.push_back("{\"event_type\":\"Location\",\"pad\":\"" + std::string(pad, 'x') + "\"}");
  }
  constexpr int kLinesPerBatch = 512;
  for (int batch = 0; batch < 64; ++batch) {
    for (int i = 0; i < kLinesPerBatch; ++i) file.appendLine(lines[static_cast<std::size_t>(i) % lines.size()]);
    ASSERT_TRUE(file.writePending());
    if (batch == 0) {
      std::fputs("writing\n", stdout);
      std::fflush(stdout);
    }
  }
}

}  // namespace
}  // namespace kelto
