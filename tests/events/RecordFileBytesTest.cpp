// The exact bytes of event files: what a given sequence of records leaves on disk, file by file,
// is pinned here so that any change to how records are built, counted, queued or written keeps
// the same lines and the same roll-over points.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EventTestHelpers.h"
#include "events/EventDataDirectory.h"
#include "events/EventDataFileRecorder.h"
#include "events/EventDataRecorderDispatcher.h"
#include "events/SdkEventRecorder.h"
#include "foundation/SdkAppContext.h"
#include "platform/UserDefaults.h"
#include "kelto/testing/SimWorld.h"

namespace kelto {
namespace {

using testing::filesUnder;
using testing::readWholeFile;
using testing::splitLines;

constexpr const char* kFixedUserId = "00000000-1111-2222-3333-444444444444";
constexpr const char* kSessionStandIn = "SSSSSSSS-SSSS-SSSS-SSSS-SSSSSSSSSSSS";

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The session id is new in every process; everything else in a record is fixed by the test.
std::string withFixedSession(std::string text) {
  const std::string& session = SdkAppContext::sessionId();
  for (std::size_t at = text.find(session); at != std::string::npos; at = text.find(session, at)) {
    text.replace(at, session.size(), kSessionStandIn);
  }
  return text;
}

// One line per file, in the order the files were opened: lines, bytes and a hash of the bytes.
std::vector<std::string> describeFiles(const std::string& directory) {
  struct File {
    std::int64_t firstId;
    std::string text;
  };
  std::vector<File> files;
  for (const auto& path : filesUnder(directory)) {
    const std::string text = withFixedSession(readWholeFile(path));
    const auto lines = splitLines(text);
    const auto first = lines.empty() ? std::nullopt : JsonValue::parse(lines.front()).value;
    files.push_back({first ? (*first)["session_event_id"].asInt() : -1, text});
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.firstId < b.firstId; });
  std::vector<std::string> out;
  for (const auto& file : files) {
    char line[128];
    std::snprintf(line, sizeof line, "lines=%zu bytes=%zu fnv=%016llx", splitLines(file.text).size(), file.text.size(),
                  static_cast<unsigned long long>(fnv1a(file.text)));
    out.emplace_back(line);
  }
  return out;
}

// Details of every shape the recorder meets: plain ASCII, escapes, text whose bytes and
// characters differ (accents, combining marks, CJK, emoji sequences), numbers of both kinds.
JsonValue detailsFor(int i) {
  static const char* const kTexts[] = {
      "plain ascii text",
      "quote \" backslash \\ tab \t newline \n control \x01",
      "caf\xC3\xA9 cre\xCC\x80"
      "me br\xC3\xBB"
      "l\xC3\xA9"
      "e",
      "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD \xE6\xB8\x8B\xE8\xB0\xB7\xE5\x8C\xBA",
      "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
      "\r\n and a long ascii tail to push the count along: abcdefghijklmnopqrstuvwxyz0123456789",
  };
  JsonValue details = JsonValue::object();
  details.set("i", i);
  std::string text;
  for (int k = 0; k <= i % 4; ++k) text += kTexts[i % 6];
  details.set("text", text + std::string(static_cast<std::size_t>(i % 17), 'x'));
  details.set("lat", 48.8566134 + i * 1e-7);
  details.set("speed", -1.0);
  if (i % 5 == 0) details.set("nested", JsonValue::object({{"list", JsonValue::array({1, 2.5, "three"})}}));
  return details;
}

class RecordFileBytesTest : public ::testing::Test {
 protected:
  RecordFileBytesTest() {
    ::setenv("TZ", "XST-5:30", 1);
    SdkEventRecorder::isTesting = true;
    platform::UserDefaults::standard().setString("keltoSdkUserId", kFixedUserId);
    // Ids are process-wide; start the records at a known one whatever ran before.
    while (SdkAppContext::getNextSessionEventId() < 1000) {
    }
  }
  ~RecordFileBytesTest() override { ::unsetenv("TZ"); }

  platform::SimWorld world;
  std::shared_ptr<EventDataDirectory> directory = std::make_shared<EventDataDirectory>("bytes_logs");
};

const std::vector<std::string> kExpectedFiles = {
    "lines=5 bytes=1845 fnv=d1825e974bd49d67", "lines=4 bytes=1720 fnv=d6c6e275551fd101",
    "lines=4 bytes=1781 fnv=7f63c4611ba723b9", "lines=4 bytes=1585 fnv=f536235926256edc",
    "lines=4 bytes=1709 fnv=611e199303b9ddc2", "lines=4 bytes=1729 fnv=9804b188724477a8",
    "lines=5 bytes=2055 fnv=16d5e15a9b112cc8", "lines=4 bytes=1630 fnv=d11d03060a655035",
    "lines=4 bytes=1809 fnv=8e8f4020ef2071d0", "lines=4 bytes=1608 fnv=2e4fd1a4b623e06c",
    "lines=4 bytes=1598 fnv=a0ee7a173e7ddf01", "lines=4 bytes=1819 fnv=371147c3ac2f7f82",
    "lines=4 bytes=1607 fnv=4b47b2e3ccd1a2a3", "lines=4 bytes=1581 fnv=b342e956f7405973",
    "lines=4 bytes=1838 fnv=5a3baef60f7e267b", "lines=4 bytes=1638 fnv=7eff960c3dc0beeb",
    "lines=4 bytes=1560 fnv=23f7326d2d873657", "lines=4 bytes=1818 fnv=10987ecde6b764f8",
    "lines=4 bytes=1626 fnv=e26b384a28a97769", "lines=1 bytes=359 fnv=d75701eb8f46d251",
    "lines=4 bytes=1659 fnv=6fcb5501e519401a", "lines=4 bytes=1810 fnv=88b0f5e26fc0da63",
    "lines=4 bytes=1587 fnv=a9f3bf4003cdeab6", "lines=4 bytes=1604 fnv=e9ca5929d821c51a",
    "lines=4 bytes=1824 fnv=e77089e3ba1ff3bb", "lines=4 bytes=1621 fnv=e05a332655aa64e0",
    "lines=4 bytes=1622 fnv=4877124f717093f4", "lines=4 bytes=1810 fnv=b5efd0edfa099104",
    "lines=4 bytes=1581 fnv=c66786cb3e1b3788", "lines=4 bytes=1665 fnv=0deee0ad600330ec",
    "lines=4 bytes=1784 fnv=42fc218e8c9af916", "lines=4 bytes=1582 fnv=e98da6098f8c09de",
    "lines=4 bytes=1636 fnv=255b1c1761f80783", "lines=4 bytes=1803 fnv=a9ec28c002077a41",
    "lines=4 bytes=1587 fnv=f5176635fb95ad4a", "lines=4 bytes=1616 fnv=5945b63e4ea3acce",
    "lines=4 bytes=1808 fnv=e73a64a04222aae9", "lines=4 bytes=1614 fnv=59a2006ca2440489",
    "lines=4 bytes=1606 fnv=9d5d5ae78fe7fa10", "lines=4 bytes=1808 fnv=11cfbacc651727cf",
    "lines=4 bytes=1611 fnv=a4db004476d39188", "lines=4 bytes=1652 fnv=ba38273dd0cd7791",
    "lines=4 bytes=1840 fnv=78b4600cfbd98f74", "lines=5 bytes=2115 fnv=18d2464b13cf5b51",
    "lines=4 bytes=1747 fnv=3e0b9329c1cd576b", "lines=5 bytes=1887 fnv=3014d81e1ae44661",
    "lines=4 bytes=1734 fnv=62485247159ce0b9", "lines=3 bytes=1425 fnv=96cdec1e3b76b4a3",
    "lines=5 bytes=1876 fnv=478305d13598a276", "lines=4 bytes=1753 fnv=1eb712be80d85c87",
    "lines=4 bytes=1748 fnv=3ac4bdcd73acf84a", "lines=5 bytes=2017 fnv=a7809c15fdf5d4ca",
    "lines=4 bytes=1598 fnv=5af17ffe7669e1a5", "lines=4 bytes=1853 fnv=fca660a5f4d43ece",
    "lines=4 bytes=1631 fnv=a5dffe0c46002052", "lines=4 bytes=1566 fnv=ff7b73ebf8e60f5f",
    "lines=4 bytes=1795 fnv=4b3e1da998e9e5de", "lines=4 bytes=1622 fnv=f33af7af1e3c62e7",
    "lines=4 bytes=1621 fnv=9ce1aefdd35b7f59", "lines=3 bytes=1293 fnv=49dcf7b757e63ed3",
};

// How a record reaches the queue: with its details, or with a builder the queue runs.
enum class Handing { AllAtOnce, AllBuiltOnTheQueue, Alternating };
void PrintTo(Handing handing, std::ostream* os) {
  *os << (handing == Handing::AllAtOnce            ? "AllAtOnce"
          : handing == Handing::AllBuiltOnTheQueue ? "AllBuiltOnTheQueue"
                                                   : "Alternating");
}

void writeTheSequence(platform::SimWorld& world, const std::shared_ptr<EventDataDirectory>& directory, Handing handing,
                      std::atomic<int>& builtOnTheCaller) {
  auto fileRecorder = std::make_shared<EventDataFileRecorder>(directory, 1500);
  EventDataRecorderDispatcher dispatcher(fileRecorder);
  const auto caller = std::this_thread::get_id();
  auto write = [&](int i, EventType type, JsonValue details) {
    const bool deferred = handing == Handing::AllBuiltOnTheQueue || (handing == Handing::Alternating && i % 2 == 0);
    if (!deferred) {
      dispatcher.write(type, std::move(details));
      return;
    }
    dispatcher.writeDeferred(type, [details = std::move(details), caller, &builtOnTheCaller] {
      if (std::this_thread::get_id() == caller) ++builtOnTheCaller;
      return details;
    });
  };
  for (int i = 0; i < 240; ++i) {
    // Records take their time on the recorder's queue: the clock moves only between barriers.
    if (i % 10 == 0) {
      dispatcher.sync([] {});
      world.clock().advance(0.125 + (i % 7) * 0.0625);
    }
    write(i, i % 3 == 0 ? EventType::Location : EventType::Visit, detailsFor(i));
    // Uploads close the current file now and then; the next record opens a new one.
    if (i == 77 || i == 78 || i == 191) dispatcher.flushSync();
  }
  write(240, EventType::Location, JsonValue::object({{"speed", std::nan("")}}));  // refused
  write(241, EventType::TriggerFired, JsonValue());
  dispatcher.flushSync();
}

void expectThePinnedFiles(const std::shared_ptr<EventDataDirectory>& directory) {
  const auto files = describeFiles(directory->logFilePath());
  std::string actual;
  for (const auto& f : files) actual += "    \"" + f + "\",\n";
  EXPECT_EQ(files, kExpectedFiles) << "files now:\n" << actual;
}

TEST_F(RecordFileBytesTest, TheSameRecordsLeaveTheSameBytesAndRollOverAtTheSamePoints) {
  ASSERT_EQ(SdkAppContext::userId(), kFixedUserId);
  std::atomic<int> builtOnTheCaller{0};
  writeTheSequence(world, directory, Handing::AllAtOnce, builtOnTheCaller);
  expectThePinnedFiles(directory);
}

// A record whose details the queue builds lands in its place with the same bytes as one handed
// over built, and its builder never runs on the writer's thread. (One process per case: record
// ids are process-wide.)
class RecordFileBytesBuiltOnTheQueueTest : public RecordFileBytesTest, public ::testing::WithParamInterface<Handing> {};

TEST_P(RecordFileBytesBuiltOnTheQueueTest, LeaveTheSameBytesAsRecordsHandedOverBuilt) {
  ASSERT_EQ(SdkAppContext::userId(), kFixedUserId);
  std::atomic<int> builtOnTheCaller{0};
  writeTheSequence(world, directory, GetParam(), builtOnTheCaller);
  EXPECT_EQ(builtOnTheCaller.load(), 0);
  expectThePinnedFiles(directory);
}

INSTANTIATE_TEST_SUITE_P(Handings, RecordFileBytesBuiltOnTheQueueTest,
                         ::testing::Values(Handing::AllBuiltOnTheQueue, Handing::Alternating),
                         [](const ::testing::TestParamInfo<Handing>& info) {
                           return std::string(info.param == Handing::AllBuiltOnTheQueue ? "AllBuiltOnTheQueue"
                                                                                        : "Alternating");
                         });

}  // namespace
}  // namespace kelto
