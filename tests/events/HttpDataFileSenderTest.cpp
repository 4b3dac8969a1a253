#include "events/HttpDataFileSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "EventTestHelpers.h"
#include "events/SdkEventRecorder.h"
#include "foundation/SdkAppContext.h"
#include "kelto/testing/SimWorld.h"
#include "platform/Platform.h"
#include "support/LogText.h"
#include "support/LoopbackServer.h"

namespace kelto {
namespace {

using testing::LoopbackReply;
using testing::LoopbackServer;
using testing::writeWholeFile;

// What one sendFile call ended with, and where.
struct Outcome {
  std::mutex m;
  int successes = 0;
  int errors = 0;
  std::string body;
  bool beforeReturn = false;
  bool onSenderQueue = false;
};

struct Call {
  std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
  std::shared_ptr<std::atomic<bool>> returned = std::make_shared<std::atomic<bool>>(false);
};

Call send(HttpDataFileSender& sender, const std::string& path) {
  Call call;
  auto record = [call](bool success, std::string body) {
    std::lock_guard<std::mutex> lock(call.outcome->m);
    (success ? call.outcome->successes : call.outcome->errors)++;
    call.outcome->body = std::move(body);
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
    auto call = send(sender, file("edf_s.log", "line\n"));
    ASSERT_TRUE(world.runUntilIdle());
    EXPECT_EQ(call.outcome->successes, c.success ? 1 : 0);
    EXPECT_EQ(call.outcome->errors, c.success ? 0 : 1);
    EXPECT_TRUE(call.outcome->onSenderQueue);
    const std::string warning = "!WARNING!: HttpDataFileSender.sendFile : Status code not OK, status code was " +
                                std::to_string(c.status) + " for url: '" + url + "'";
    EXPECT_EQ(testing::countOccurrences(testing::logText(), warning), c.success ? 0u : 1u);
  }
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
  EXPECT_GT(line.size(), warning.size() + 1);
  EXPECT_EQ(line.back(), '\'');
}

TEST_F(HttpDataFileSenderTest, EmptyAndMissingFilesAreAnsweredBeforeSendFileReturns) {
  HttpDataFileSender sender(server.url("/event"));
  const std::string empty = file("edf_empty.log", "");
  auto emptyCall = send(sender, empty);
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
    platform::Platform::configureBackends([&](platform::PlatformBackends& backends) {
      backends.httpTransport = transport;
    });
  };
  platform::SimWorld world(options);
  const std::string path = world.documentsDirectory() + "/edf_t.log";
  writeWholeFile(path, "line\n");

  HttpDataFileSender sender("http://127.0.0.1:9/event");
  std::atomic<int> successes{0};
  sender.sendFile(path, [&](const platform::HttpData&) { ++successes; }, [] {});
  ASSERT_TRUE(world.runUntilIdle());
  EXPECT_EQ(successes, 1);
  ASSERT_EQ(transport->requests.size(), 1u);
  const auto& request = transport->requests[0];
  EXPECT_DOUBLE_EQ(request.timeoutInterval(), 60.0);
  EXPECT_EQ(request.cachePolicy(), platform::UrlRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData);
  EXPECT_EQ(request.httpMethod(), "POST");
}

}  // namespace
}  // namespace kelto
