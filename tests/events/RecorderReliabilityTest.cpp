// The recorder under pressure: a disk that runs full and records arriving faster than they can
// be written.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EventTestHelpers.h"
#include "events/EventDataDirectory.h"
#include "events/EventDataFileRecorder.h"
#include "events/EventDataRecorderDispatcher.h"
#include "events/SdkEventRecorder.h"
#include "kelto/testing/SimWorld.h"
#include "support/LogText.h"

namespace kelto {
namespace {

using testing::filesUnder;
using testing::logText;
using testing::readWholeFile;
using testing::recordsUnder;
using testing::splitLines;

// Makes the disk "full" for this process: no file may grow past the limit, and a write that
// crosses it is cut short, as on a file system out of space.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &original_);
  }
  ~FileSizeLimit() { lift(); }
  void limitTo(rlim_t bytes) {
    rlimit limit = original_;
    limit.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  void lift() { ::setrlimit(RLIMIT_FSIZE, &original_); }

 private:
  rlimit original_{};
};

class RecorderReliabilityTest : public ::testing::Test {
 protected:
  RecorderReliabilityTest() { SdkEventRecorder::isTesting = true; }
  platform::SimWorld world;
  std::shared_ptr<EventDataDirectory> directory = std::make_shared<EventDataDirectory>("test_logs");
  std::string dir() const { return directory->logFilePath(); }

  static JsonValue numbered(int i) { return JsonValue::object({{"i", i}, {"pad", std::string(200, 'p')}}); }

  // The "i" of every record under the directory, in file order.
  std::vector<std::int64_t> numbersOnDisk() const {
    std::vector<std::int64_t> numbers;
    for (const auto& record : recordsUnder(dir())) numbers.push_back(record["details"]["i"].asInt());
    return numbers;
  }
};

TEST_F(RecorderReliabilityTest, AShortWriteLeavesOnlyWholeLinesAndTheRestIsWrittenOnceThereIsRoom) {
  FileSizeLimit disk;
  EventDataFileRecorder recorder(directory);
  recorder.write(EventType::Location, numbered(0));
  const std::string path = recorder.eventDataFile()->filePath();
  const auto oneLine = readWholeFile(path).size();

  // Room for one and a half more lines: the batch of three is cut short inside the second.
  disk.limitTo(oneLine * 2 + oneLine / 2);
  std::vector<EventRecord> batch;
  for (int i = 1; i <= 3; ++i) batch.push_back({EventType::Location, numbered(i)});
  recorder.writeBatch(batch);
  const std::string afterShortWrite = readWholeFile(path);
  EXPECT_EQ(afterShortWrite.size(), oneLine * 2);
  ASSERT_FALSE(afterShortWrite.empty());
  EXPECT_EQ(afterShortWrite.back(), '\n');
  EXPECT_EQ(numbersOnDisk(), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(recorder.eventDataFile()->heldBytes(), oneLine * 2);

  // Still full: nothing torn is left by the failed attempt either.
  recorder.write(EventType::Location, numbered(4));
  EXPECT_EQ(readWholeFile(path), afterShortWrite);

  disk.lift();
  recorder.write(EventType::Location, numbered(5));
  EXPECT_EQ(numbersOnDisk(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(recorder.eventDataFile()->heldBytes(), 0u);
  for (const auto& line : splitLines(readWholeFile(path))) EXPECT_TRUE(JsonValue::parse(line).value) << line;
}

TEST_F(RecorderReliabilityTest, LinesWaitingForRoomMoveToTheNextFileWhenTheCurrentOneIsClosed) {
  FileSizeLimit disk;
  EventDataFileRecorder recorder(directory);
  recorder.write(EventType::Location, numbered(0));
  const std::string first = recorder.eventDataFile()->filePath();
  disk.limitTo(readWholeFile(first).size());
  recorder.write(EventType::Location, numbered(1));
  // An upload closes the file: it is sent with whole lines only, and what waits is not lost.
  recorder.flush();
  EXPECT_EQ(splitLines(readWholeFile(first)).size(), 1u);
  disk.lift();
  recorder.write(EventType::Location, numbered(2));
  const std::string second = recorder.eventDataFile()->filePath();
  ASSERT_NE(second, first);
  std::vector<std::int64_t> inSecond;
  for (const auto& line : splitLines(readWholeFile(second))) {
    inSecond.push_back((*JsonValue::parse(line).value)["details"]["i"].asInt());
  }
  EXPECT_EQ(inSecond, (std::vector<std::int64_t>{1, 2}));
}

TEST_F(RecorderReliabilityTest, PastTheBoundTheOldestWaitingRecordsAreDroppedWithOneLineSayingHowMany) {
  FileSizeLimit disk;
  // One file throughout: a new file would start with room of its own below the limit.
  EventDataFileRecorder recorder(directory, std::int64_t{1} << 40);
  recorder.write(EventType::Location, numbered(0));
  const std::string path = recorder.eventDataFile()->filePath();
  const auto oneLine = readWholeFile(path).size();
  disk.limitTo(oneLine);
  // More than the bound holds, whatever the exact length of each line.
  const int last = static_cast<int>(EventDataFile::kMaxHeldBytes / oneLine) + 200;
  ::testing::internal::CaptureStderr();
  for (int i = 1; i < last; ++i) recorder.write(EventType::Location, numbered(i));
  EXPECT_LE(recorder.eventDataFile()->heldBytes(), EventDataFile::kMaxHeldBytes);
  disk.lift();
  recorder.write(EventType::Location, numbered(last));
  // Said on standard error too, once, as the log file may be on the same full disk.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KeltoSdk warning: event records are lost: '" + path + "' has no room for them on the disk\n");

  const std::string log = logText();
  ASSERT_EQ(testing::countOccurrences(log, "records were dropped"), 1u);
  const std::string prefix = "EventDataFile.write : ";
  const auto at = log.find(" records were dropped");
  const auto start = log.rfind(prefix, at) + prefix.size();
  const int dropped = std::stoi(log.substr(start, at - start));
  EXPECT_GT(dropped, 0);

  // The first record, then the newest that fitted within the bound, without a gap.
  auto numbers = numbersOnDisk();
  std::sort(numbers.begin(), numbers.end());
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(last + 1 - dropped));
  EXPECT_EQ(numbers.front(), 0);
  EXPECT_EQ(numbers[1], 1 + dropped);
  EXPECT_EQ(numbers.back(), last);
  for (std::size_t k = 2; k < numbers.size(); ++k) ASSERT_EQ(numbers[k], numbers[k - 1] + 1) << k;
}

// Counts what reaches the file recorder and how much was waiting each time a batch arrived.
class ProbeRecorder : public IEventDataRecorder {
 public:
  explicit ProbeRecorder(std::shared_ptr<EventDataFileRecorder> inner) : inner_(std::move(inner)) {}
  void write(EventType type, JsonValue details) override { inner_->write(type, std::move(details)); }
  void flush() override { inner_->flush(); }
  void writeBatch(std::vector<EventRecord>& records) override {
    if (dispatcher) maxQueued = std::max(maxQueued.load(), dispatcher->queuedBytes());
    ++batches;
    inner_->writeBatch(records);
  }
  EventDataRecorderDispatcher* dispatcher = nullptr;
  std::atomic<std::size_t> maxQueued{0};
  std::atomic<int> batches{0};

 private:
  std::shared_ptr<EventDataFileRecorder> inner_;
};

TEST_F(RecorderReliabilityTest, AFloodFromManyThreadsIsHeldToTheBoundAndEveryRecordArrivesInEachThreadsOrder) {
  auto probe = std::make_shared<ProbeRecorder>(std::make_shared<EventDataFileRecorder>(directory));
  const std::size_t bound = 64 * 1024;
  EventDataRecorderDispatcher dispatcher(probe, bound);
  probe->dispatcher = &dispatcher;
  const std::size_t recordBytes = EventDataRecorderDispatcher::estimateBytes(numbered(0));
  const int threads = 8;
  const int perThread = 3000;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&dispatcher, t] {
      for (int k = 0; k < perThread; ++k) dispatcher.write(EventType::Location, numbered(t * perThread + k));
    });
  }
  for (auto& writer : writers) writer.join();
  dispatcher.flushSync();

  // Well over a hundred times the bound went through it.
  EXPECT_GT(recordBytes * threads * perThread, 100 * bound);
  EXPECT_LE(probe->maxQueued.load(), bound);
  EXPECT_GT(probe->batches.load(), 1);
  const auto numbers = numbersOnDisk();
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(threads * perThread));
  std::map<std::int64_t, std::int64_t> lastOfThread;
  std::vector<bool> seen(numbers.size(), false);
  for (auto i : numbers) {
    ASSERT_FALSE(seen[static_cast<std::size_t>(i)]) << i;
    seen[static_cast<std::size_t>(i)] = true;
  }
  // Files are read in name order, not opening order: check each thread's order file by file.
  for (const auto& file : filesUnder(dir())) {
    std::map<std::int64_t, std::int64_t> last;
    for (const auto& line : splitLines(readWholeFile(file))) {
      const auto i = (*JsonValue::parse(line).value)["details"]["i"].asInt();
      auto [it, fresh] = last.try_emplace(i / perThread, i);
      if (!fresh) {
        EXPECT_GT(i, it->second);
        it->second = i;
      }
    }
  }
}

// The bound is only as good as the estimate: whatever a record holds, at the top or nested, in
// text or in values, must be in its count, or a flood of large records slips past the bound.
TEST(RecorderQueueEstimateTest, EveryValueAndEveryTextOfTheDetailsIsCounted) {
  const std::string big(100000, 'b');
  JsonValue list = JsonValue::array();
  for (int i = 0; i < 1000; ++i) list.push(i);
  JsonValue deep = JsonValue::object({{"leaf", big}});
  for (int i = 0; i < 100; ++i) deep = JsonValue::object({{"k", deep}});
  struct Case {
    const char* name;
    JsonValue details;
    std::size_t atLeast;
  };
  const std::vector<Case> cases = {
      {"text at the top", JsonValue::object({{"msg", big}}), big.size()},
      {"long key", JsonValue::object({{big, 1}}), big.size()},
      {"text in a list", JsonValue::object({{"list", JsonValue::array({1, big})}}), big.size()},
      {"many values in a list", JsonValue::object({{"list", list}}), 1000 * 16},
      {"text deep down", deep, big.size() + 100 * 16},
      {"a bare list", list, 1000 * 16},
      {"bare text", JsonValue(big), big.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(EventDataRecorderDispatcher::estimateBytes(c.details), c.atLeast);
  }
}

TEST_F(RecorderReliabilityTest, FlushesAndBarriersKeepTheirPlaceAmongTheRecords) {
  auto fileRecorder = std::make_shared<EventDataFileRecorder>(directory);
  EventDataRecorderDispatcher dispatcher(fileRecorder);
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    dispatcher.write(EventType::Location, numbered(i));
    if (i % 2 == 1) {
      dispatcher.sync([&] { paths.push_back(fileRecorder->eventDataFile()->filePath()); });
      dispatcher.flush();
    }
  }
  dispatcher.flushSync();
  // Two records per file, each pair in the file that was current when its barrier ran.
  ASSERT_EQ(paths.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    std::vector<std::int64_t> inFile;
    for (const auto& line : splitLines(readWholeFile(paths[static_cast<std::size_t>(k)]))) {
      inFile.push_back((*JsonValue::parse(line).value)["details"]["i"].asInt());
    }
    EXPECT_EQ(inFile, (std::vector<std::int64_t>{2 * k, 2 * k + 1}));
  }
}

}  // namespace
}  // namespace kelto
