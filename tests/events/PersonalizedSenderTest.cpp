#include "events/PersonalizedHttpDataDirectorySender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "EventTestHelpers.h"
#include "events/HttpDataFileSender.h"
#include "events/SdkEventRecorder.h"
#include "places/PersonalizedPlacesRepository.h"
#include "platform/FileSystem.h"
#include "kelto/testing/SimWorld.h"
#include "support/LogText.h"
#include "support/LoopbackServer.h"

namespace kelto {
namespace {

using testing::filesUnder;
using testing::LoopbackReply;
using testing::LoopbackServer;
using testing::readWholeFile;
using testing::writeWholeFile;

constexpr const char* kIdentify = "/personalized_places/identify";
// Home and work differ in every value, so a test that reads latitude 52.52 for home and radius 80
// for work would notice the two being swapped.
constexpr const char* kReply =
    R"({"home":{"latitude":52.52,"longitude":13.405,"radius":120},"work":{"latitude":52.5,"longitude":13.39,"radius":80}})";

// The attributes are dereferenced unchecked, so the file must exist when this is called.
Date creationDate(const std::string& path) { return platform::FileSystem::attributes(path)->creationDate; }

class PersonalizedSenderTest : public ::testing::Test {
 protected:
  PersonalizedSenderTest() { SdkEventRecorder::isTesting = true; }

  // Must stay declared before the directory path, whose initializer asks it for the documents
  // directory.
  platform::SimWorld world;
  LoopbackServer server;
  std::string dir = world.documentsDirectory() + "/test_personalized";

  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    writeWholeFile(path, bytes);
    return path;
  }

  // Writes the file again until the file system dates it strictly later than `after`; the
  // file system's clock is coarse, so files made in one go often share one creation time.
  std::string fileCreatedAfter(const std::string& name, const std::string& bytes, Date after) {
    // Bounds the retries, so a file system whose dates never advance cannot hang the test.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string path;
    do {
      // Overwriting in place could keep the first creation time; removing the file makes the next
      // write a new file with a new date.
      std::filesystem::remove(dir + "/" + name);
      path = file(name, bytes);
    } while (creationDate(path) <= after && std::chrono::steady_clock::now() < guard);
    return path;
  }

  // Filled in by the completion callback; the fields are atomic so that the callback may run on
  // another thread than the test. Counting completions, rather than setting a flag, also exposes a
  // callback that fires twice.
  struct Result {
    std::atomic<int> completions{0};
    std::atomic<bool> outcome{false};
    std::atomic<bool> homeStoredAtCompletion{false};
  };

  // The callback holds the result by reference, so the result must outlive the send; waiting for
  // idle before returning ensures that in the passing case. Pass a pointer in the last parameter
  // to go on inspecting the sender afterwards.
  void send(Date cutoff, std::vector<std::string> files, Result& result,
            std::shared_ptr<PersonalizedHttpDataDirectorySender>* keep = nullptr) {
    auto sender = std::make_shared<PersonalizedHttpDataDirectorySender>(
        "test_personalized", cutoff, std::make_shared<PersonalizedPlacesRepository>());
    if (keep) *keep = sender;
    sender->send(std::make_shared<HttpDataFileSender>(server.url(kIdentify)), std::move(files), [&result](bool ok) {
      // Reads the repository at the very moment of completion, which lets a test pin whether the
      // places are stored before or after the callback.
      result.homeStoredAtCompletion = !PersonalizedPlacesRepository().getPlaces(PersonalizedPlaceType::Home).empty();
      result.outcome = ok;
      ++result.completions;
    });
    ASSERT_TRUE(world.runUntilIdle());
  }

  std::vector<std::string> mergedFiles() const {
    std::vector<std::string> merged;
    for (const auto& f : filesUnder(dir)) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      if (std::filesystem::path(f).filename().string().rfind("merged_personalized_file_", 0) == 0) merged.push_back(f);
    }
    return merged;
  }
};

// A kept file is merged again at every upload: its torn last line is cut off the file once, and
// never glued to the next file's first record.
TEST_F(PersonalizedSenderTest, ATornLastLineIsCutOffTheKeptFileAndLeftOutOfTheMerge) {
  server.reply(kIdentify, testing::replyOf(200, kReply));
  const std::string torn = file("edf_a.log", "{\"visit\":1}\n{\"visit\":2}\n{\"vis");
  const std::string next = file("edf_b.log", "{\"visit\":3}\n");
  for (int upload = 0; upload < 2; ++upload) {
    SCOPED_TRACE("upload " + std::to_string(upload));
    Result result;
    send(0.0, {torn, next}, result);
    EXPECT_TRUE(result.outcome.load());
    const auto requests = server.requests(kIdentify);
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(upload + 1));
    EXPECT_EQ(requests.back().body, "{\"visit\":1}\n{\"visit\":2}\n{\"visit\":3}\n");
    EXPECT_EQ(testing::readWholeFile(torn), "{\"visit\":1}\n{\"visit\":2}\n");
  }
  EXPECT_EQ(testing::countOccurrences(testing::logText(),
                                      "EventDataFile.repairTornTail : cut off a last line that a "
                                      "write left unfinished (5 bytes), file: '" +
                                          torn + "'"),
            1u);
}

TEST_F(PersonalizedSenderTest, DeletesFilesOlderThanTheCutOffAndSendsTheRestMergedThenUpdatesHomeAndWork) {
  std::atomic<unsigned> mergedMode{0};
  // The merged file is gone once the send is over, so its permissions have to be read while the
  // request is being answered. If none were found, the mode would stay 0 and the later check for
  // 0600 would fail.
  server.replyWith(kIdentify, [&](const testing::RecordedRequest&) {
    for (const auto& f : mergedFiles()) {
      struct stat st {};
      if (::stat(f.c_str(), &st) == 0) mergedMode = st.st_mode & 0777;
    }
    return testing::replyOf(200, kReply);
  });
  const std::string old = file("edf_old.log", "{\"old\":1}\n");
  const std::string atCutoff = fileCreatedAfter("edf_mid.log", "{\"mid\":1}\n{\"mid\":2}\n", creationDate(old));
  // A file cut short by a crash: its last line lacks the line feed.
  const std::string recent = file("edf_new.log", "{\"new\":1}");
  const std::string notes = file("notes.txt", "kept as it is");

  Result result;
  std::shared_ptr<PersonalizedHttpDataDirectorySender> sender;
  // Using the middle file's own date as the cut-off pins the boundary: a file dated exactly at it
  // is kept, and only strictly older ones go. That is why the middle file must be dated later than
  // the old one.
  send(creationDate(atCutoff), {old, atCutoff, recent}, result, &sender);

  EXPECT_EQ(result.completions.load(), 1);
  EXPECT_TRUE(result.outcome.load());
  // The completion comes first, the store of home and work after it.
  EXPECT_FALSE(result.homeStoredAtCompletion.load());
  auto requests = server.requests(kIdentify);
  ASSERT_EQ(requests.size(), 1u);
  // The last record was written without a line feed but is complete JSON, so it is sent with one
  // added, unlike a torn record, which is dropped.
  EXPECT_EQ(requests[0].body, "{\"mid\":1}\n{\"mid\":2}\n{\"new\":1}\n");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(mergedMode.load(), 0600u);

  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(atCutoff));
  EXPECT_TRUE(std::filesystem::exists(recent));
  // This file was never in the list handed to the sender, so it must stay even though it shares
  // the directory.
  EXPECT_TRUE(std::filesystem::exists(notes));
  EXPECT_TRUE(mergedFiles().empty());
  EXPECT_EQ(std::filesystem::path(sender->tempFilePath()).parent_path().string(), dir);

  PersonalizedPlacesRepository repository;
  auto home = repository.getPlaces(PersonalizedPlaceType::Home);
  auto work = repository.getPlaces(PersonalizedPlaceType::Work);
  ASSERT_EQ(home.size(), 1u);
  ASSERT_EQ(work.size(), 1u);
  EXPECT_DOUBLE_EQ(home[0]->location()->latitude(), 52.52);
  EXPECT_DOUBLE_EQ(work[0]->radius(), 80);
}

TEST_F(PersonalizedSenderTest, AFailedSendKeepsEveryFileAndHomeAndWork) {
  // The body is the same valid one as in the successful case, so only the status 500 can be what
  // keeps home from being stored.
  server.reply(kIdentify, testing::replyOf(500, kReply));
  const std::string a = file("edf_a.log", "{\"a\":1}\n");
  Result result;
  send(creationDate(a) - 1, {a}, result);
  EXPECT_EQ(result.completions.load(), 1);
  EXPECT_FALSE(result.outcome.load());
  EXPECT_EQ(server.requests(kIdentify).size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(a));
  EXPECT_TRUE(mergedFiles().empty());
  EXPECT_TRUE(PersonalizedPlacesRepository().getPlaces(PersonalizedPlaceType::Home).empty());
}

TEST_F(PersonalizedSenderTest, NothingLeftToSendIsAnEmptySuccessWithoutARequest) {
  // Were a request sent by mistake, this reply would also store a home, and the last check would
  // catch it.
  server.reply(kIdentify, testing::replyOf(200, kReply));
  const std::string a = file("edf_a.log", "{\"a\":1}\n");
  Result result;
  send(creationDate(a) + 1, {a}, result);  // the only file is past the cut-off
  EXPECT_EQ(result.completions.load(), 1);
  EXPECT_TRUE(result.outcome.load());
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(mergedFiles().empty());
  EXPECT_TRUE(PersonalizedPlacesRepository().getPlaces(PersonalizedPlaceType::Home).empty());
}

TEST_F(PersonalizedSenderTest, AFileThatCannotBeReadFailsTheMergeAndSendsNothing) {
  server.reply(kIdentify, testing::replyOf(200, kReply));
  const std::string a = file("edf_a.log", "{\"a\":1}\n");
  const std::string unreadable = dir + "/edf_dir.log";
  // A directory under a log file's name exists but cannot be read as a file, whatever the user's
  // rights; permission bits would not stop root.
  std::filesystem::create_directories(unreadable);
  Result result;
  // The readable file comes first, so the merge meets the failure after a good input and must
  // still leave no merged file behind.
  send(creationDate(a) - 1, {a, unreadable}, result);
  EXPECT_EQ(result.completions.load(), 1);
  EXPECT_FALSE(result.outcome.load());
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(std::filesystem::exists(a));
  EXPECT_TRUE(mergedFiles().empty());
}

TEST_F(PersonalizedSenderTest, MergedFilesLeftByACrashAreRemovedBeforeANewMerge) {
  server.reply(kIdentify, testing::replyOf(200, kReply));
  const std::string stale =
      file("merged_personalized_file_0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.log", "{\"stale\":1}\n");
  const std::string a = file("edf_a.log", "{\"a\":1}\n");
  Result result;
  send(creationDate(a) - 1, {a}, result);
  EXPECT_TRUE(result.outcome.load());
  EXPECT_FALSE(std::filesystem::exists(stale));
  auto requests = server.requests(kIdentify);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "{\"a\":1}\n");
}

}  // namespace
}  // namespace kelto
