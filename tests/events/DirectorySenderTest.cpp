#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "EventTestHelpers.h"
#include "events/EventHttpDataDirectorySender.h"
#include "events/HttpDataFileSender.h"
#include "events/SdkEventRecorder.h"
#include "kelto/testing/SimWorld.h"
#include "support/LogText.h"
#include "support/LoopbackServer.h"

namespace kelto {
namespace {

using testing::LoopbackReply;
using testing::LoopbackServer;
using testing::writeWholeFile;

// A file sender the test answers by hand, one pending call at a time.
class ManualFileSender : public DataFileSender {
 public:
  struct Pending {
    std::string path;
    OnSuccess onSuccess;
    OnError onError;
  };
  void sendFile(const std::string& path, OnSuccess onSuccess, OnError onError) override {
    // The call being added is counted as well, so a value that ends at 1 shows that no second file
    // was asked for while one was still unanswered.
    maxPending = std::max<std::size_t>(maxPending, pending.size() + 1);
    order.push_back(path);
    pending.push_back({path, std::move(onSuccess), std::move(onError)});
  }
  void succeedNext() {
    // The entry leaves the list before its callback runs, because the callback can reach sendFile
    // again and push the next entry. Left in place, the answered call would raise maxPending to 2,
    // and a growing vector could move it while its callback runs. At least one call must be
    // pending.
    auto p = std::move(pending.front());
    pending.erase(pending.begin());
    p.onSuccess(platform::HttpData{});
  }
  void failNext() {
    auto p = std::move(pending.front());
    pending.erase(pending.begin());
    p.onError();
  }
  std::vector<std::string> order;
  std::vector<Pending> pending;
  std::size_t maxPending = 0;
};

// Answers every call before returning, as the file sender does for missing and empty files.
class ImmediateFileSender : public DataFileSender {
 public:
  void sendFile(const std::string& path, OnSuccess, OnError onError) override {
    order.push_back(path);
    onError();
  }
  std::vector<std::string> order;
};

class DirectorySenderTest : public ::testing::Test {
 protected:
  DirectorySenderTest() { SdkEventRecorder::isTesting = true; }
  platform::SimWorld world;
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = world.documentsDirectory() + "/test_logs/" + name;
    writeWholeFile(path, bytes);
    return path;
  }
};

TEST_F(DirectorySenderTest, SendsLastListedFirstEachOnlyAfterThePreviousAnswer) {
  auto a = file("edf_a.log", "a\n"), b = file("edf_b.log", "b\n"), c = file("edf_c.log", "c\n");
  auto fileSender = std::make_shared<ManualFileSender>();
  int completions = 0;
  bool outcome = false;
  auto sender = std::make_shared<EventHttpDataDirectorySender>();
  // Nothing here runs on another thread: an answer given below drives the walk on to its next
  // sendFile before the call returns, so plain locals are enough for the callback.
  sender->send(fileSender, {a, b, c}, [&](bool ok) {
    ++completions;
    outcome = ok;
  });
  ASSERT_EQ(fileSender->order, std::vector<std::string>{c});
  fileSender->succeedNext();
  ASSERT_EQ(fileSender->order, (std::vector<std::string>{c, b}));
  // The refusal of b does not end the walk: a is asked for next, and b must still be on disk at
  // the end.
  fileSender->failNext();
  ASSERT_EQ(fileSender->order, (std::vector<std::string>{c, b, a}));
  EXPECT_EQ(completions, 0);
  fileSender->succeedNext();

  EXPECT_EQ(fileSender->maxPending, 1u);
  EXPECT_EQ(completions, 1);
  // The answer for a came last and was a success, so false here means the earlier refusal was
  // remembered.
  EXPECT_FALSE(outcome);
  EXPECT_FALSE(std::filesystem::exists(c));
  EXPECT_TRUE(std::filesystem::exists(b));
  EXPECT_FALSE(std::filesystem::exists(a));
}

TEST_F(DirectorySenderTest, ARefusedFileStaysAndMakesTheOutcomeFalseOverRealHttp) {
  LoopbackServer server;
  server.replyWith("/event", [](const testing::RecordedRequest& request) {
    return testing::replyOf(request.body == "b\n" ? 500 : 200, "");
  });
  auto a = file("edf_a.log", "a\n"), b = file("edf_b.log", "b\n"), c = file("edf_c.log", "c\n");
  std::atomic<int> completions{0};
  std::atomic<bool> outcome{true};
  // No local keeps either sender, so the completion expected below also requires the running walk
  // to keep them alive. The callback writes to locals from another queue, hence the atomics.
  std::make_shared<EventHttpDataDirectorySender>()->send(std::make_shared<HttpDataFileSender>(server.url("/event")),
                                                         {a, b, c}, [&](bool ok) {
                                                           outcome = ok;
                                                           ++completions;
                                                         });
  ASSERT_TRUE(world.runUntilIdle());
  EXPECT_EQ(completions.load(), 1);
  EXPECT_FALSE(outcome.load());
  auto requests = server.requests("/event");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, "c\n");
  EXPECT_EQ(requests[1].body, "b\n");
  EXPECT_EQ(requests[2].body, "a\n");
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  EXPECT_FALSE(std::filesystem::exists(c));
}

TEST_F(DirectorySenderTest, EmptyListsEmptyFilesAndMissingFiles) {
  LoopbackServer server;
  server.reply("/event", testing::replyOf(200, ""));
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content; "-" content: missing
    bool outcome;
    bool answeredBeforeReturn;
  } cases[] = {
      {"nothing listed", {}, true, true},
      {"one empty file counts as accepted", {{"edf_e.log", ""}}, true, true},
      {"a missing file fails and stops nothing", {{"edf_1.log", "1\n"}, {"edf_gone.log", "-"}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    std::vector<std::string> paths;
    for (const auto& [name, content] : c.files) {
      paths.push_back(content == "-" ? world.documentsDirectory() + "/test_logs/" + name : file(name, content));
    }
    std::atomic<int> completions{0};
    std::atomic<bool> outcome{!c.outcome};
    std::atomic<bool> returned{false};
    std::atomic<bool> beforeReturn{false};
    std::make_shared<EventHttpDataDirectorySender>()->send(std::make_shared<HttpDataFileSender>(server.url("/event")),
                                                           paths, [&](bool ok) {
                                                             beforeReturn = !returned.load();
                                                             outcome = ok;
                                                             ++completions;
                                                           });
    returned = true;
    ASSERT_TRUE(world.runUntilIdle());
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(outcome.load(), c.outcome);
    EXPECT_EQ(beforeReturn.load(), c.answeredBeforeReturn);
    for (const auto& path : paths) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  }
  EXPECT_EQ(server.requests("/event").size(), 1u);  // only the one real file was posted
  // The empty file was already gone when its acceptance came back: logged, outcome unaffected.
  EXPECT_EQ(testing::countOccurrences(
                testing::logText(), "!!!ERROR!!!: HttpDataDirectorySender.send : Error getting attributes of file: '" +
                                        world.documentsDirectory() + "/test_logs/edf_e.log', error: '"),
            1u);
}

// Runs the block on a thread with a small stack, where one nested call per file would overflow.
void runOnSmallStack(const std::function<void()>& block) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 1 MiB shared by 10000 files leaves about 104 bytes for each, too little for a chain of nested
  // sendFile and callback frames.
  pthread_attr_setstacksize(&attr, 1024 * 1024);
  pthread_t thread;
  // pthread_create takes a plain function pointer and one void*, so the block travels as a heap
  // copy that the new thread owns and deletes.
  auto* heapBlock = new std::function<void()>(block);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
                  (*fn)();
                  return nullptr;
                },
                heapBlock),
            0);
  // Waiting here keeps the caller's locals, which the block captures by reference, alive until the
  // block has ended, and lets the caller read them without atomics.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(DirectorySenderTest, TenThousandSynchronousAnswersAreWalkedWithoutDeepeningTheStack) {
  const std::size_t count = 10000;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < count; ++i) files.push_back("/nowhere/edf_" + std::to_string(i) + ".log");
  auto fileSender = std::make_shared<ImmediateFileSender>();
  int completions = 0;
  bool outcome = true;
  runOnSmallStack([&] {
    std::make_shared<EventHttpDataDirectorySender>()->send(fileSender, files, [&](bool ok) {
      ++completions;
      outcome = ok;
    });
  });
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(outcome);
  ASSERT_EQ(fileSender->order.size(), count);
  // The first and last paths asked for are the two ends of the list swapped, which together with
  // the count shows the walk ran from back to front.
  EXPECT_EQ(fileSender->order.front(), files.back());
  EXPECT_EQ(fileSender->order.back(), files.front());
}

}  // namespace
}  // namespace kelto
