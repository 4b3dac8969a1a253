#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "EventTestHelpers.h"
#include "events/EventDataDirectory.h"
#include "events/EventDataFile.h"
#include "events/EventDataFileRecorder.h"
#include "events/EventDataRecorderDispatcher.h"
#include "events/SdkEventRecorder.h"
#include "foundation/SdkAppContext.h"
#include "platform/Clock.h"
#include "kelto/testing/SimWorld.h"
#include "support/LogText.h"

namespace kelto {
namespace {

using testing::filesUnder;
using testing::readWholeFile;
using testing::recordsUnder;
using testing::splitLines;
using testing::writeWholeFile;

// The library's own recorders (built by the first diagnostic line) own "logs" and
// "personalized_logs"; these tests work on directories of their own.
class EventStorageTest : public ::testing::Test {
 protected:
  EventStorageTest() { SdkEventRecorder::isTesting = true; }
  platform::SimWorld world;
  // Declared after world and therefore built after it, so the directory is set up while the
  // simulated platform already exists.
  std::shared_ptr<EventDataDirectory> directory = std::make_shared<EventDataDirectory>("test_logs");
  std::string dir() const { return directory->logFilePath(); }
};

TEST_F(EventStorageTest, ARecordIsOneCompactLineWithTheNineKeys) {
  EventDataFileRecorder recorder(directory);
  recorder.write(EventType::Visit, JsonValue::object({{"lat", 52.5}, {"name", "caf\xC3\xA9"}}));

  auto files = filesUnder(dir());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = std::filesystem::path(files[0]).filename().string();
  EXPECT_TRUE(
      std::regex_match(name, std::regex("edf_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.log")))
      << name;

  const std::string text = readWholeFile(files[0]);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  auto lines = splitLines(text);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find(' '), std::string::npos);
  auto parsed = JsonValue::parse(lines[0]);
  ASSERT_TRUE(parsed.value) << parsed.error;
  const JsonValue& record = *parsed.value;

  EXPECT_EQ(record.size(), 9u);
  EXPECT_TRUE(record["event_time"].isDouble());
  EXPECT_DOUBLE_EQ(record["event_time"].asDouble(), world.now());
  EXPECT_TRUE(record["event_type"].isInteger());
  EXPECT_EQ(record["event_type"].asInt(), 15);
  EXPECT_EQ(record["app_id"].asString(), SdkAppContext::appId());
  EXPECT_TRUE(record["user_id"].isString());
  EXPECT_EQ(record["user_id"].asString(), SdkAppContext::userId());
  EXPECT_EQ(record["session_id"].asString(), SdkAppContext::sessionId());
  EXPECT_TRUE(record["session_event_id"].isInteger());
  EXPECT_EQ(record["version_id"].asInt(), 9);
  EXPECT_TRUE(record["seconds_from_gmt"].isInteger());
  EXPECT_EQ(record["seconds_from_gmt"].asInt(), platform::secondsFromGMT(world.now()));
  EXPECT_EQ(record["details"], JsonValue::object({{"lat", 52.5}, {"name", "caf\xC3\xA9"}}));

  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EventStorageTest, EventTimeComesFromTheSystemClockNotTheReplaceableOne) {
  // The replaced clock stays at 1000.0 while the world moves on by 42.5 seconds, so the two
  // sources cannot be confused in the check below.
  SdkAppContext::setGetCurrentDate([] { return 1000.0; });
  world.advance(42.5);
  EventDataFileRecorder recorder(directory);
  recorder.write(EventType::Location);
  auto records = recordsUnder(dir());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_DOUBLE_EQ(records[0]["event_time"].asDouble(), world.now());
  SdkAppContext::setGetCurrentDate(nullptr);
}

TEST_F(EventStorageTest, SessionEventIdsRiseAcrossRecordersAndUnwritableRecordsKeepTheirId) {
  EventDataFileRecorder main(directory);
  EventDataFileRecorder personal(std::make_shared<EventDataDirectory>("test_personalized_logs"));
  main.write(EventType::Location);
  personal.write(EventType::Visit);
  // Neither NaN nor broken UTF-8 has a JSON form: both records are dropped.
  main.write(EventType::Location, JsonValue::object({{"speed", std::nan("")}}));
  // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and no continuation byte, so the text
  // is not valid UTF-8.
  main.write(EventType::Location, JsonValue::object({{"name", std::string("\xC3\x28")}}));
  main.write(EventType::TriggerFired);

  auto mainRecords = recordsUnder(dir());
  auto personalRecords = recordsUnder(personal.eventDataDirectory().logFilePath());
  ASSERT_EQ(mainRecords.size(), 2u);
  ASSERT_EQ(personalRecords.size(), 1u);
  const auto first = mainRecords[0]["session_event_id"].asInt();
  EXPECT_EQ(personalRecords[0]["session_event_id"].asInt(), first + 1);
  // The ids run on across both recorders: first for the Location, first + 1 for the Visit in the
  // other directory, first + 2 and first + 3 for the two dropped records, first + 4 for
  // TriggerFired. A dropped record thus shows up as a gap.
  EXPECT_EQ(mainRecords[1]["session_event_id"].asInt(), first + 4);
  EXPECT_EQ(mainRecords[1]["event_type"].asInt(), 13);
}

// Details as deep as a caller can build them: `depth` arrays around a number.
JsonValue nestedDetails(std::size_t depth) {
  // Builds from the inside out in a loop: depth 0 gives 1, depth 2 gives [[1]]. The moves avoid
  // copying the value built so far at every level.
  JsonValue value(1);
  for (std::size_t i = 0; i < depth; ++i) {
    JsonValue outer = JsonValue::array();
    outer.push(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// The record holds the details one level down, and every line must read back with the library's
// own reader: details may hold one level less than the reader's bound.
TEST_F(EventStorageTest, DetailsNestedPastTheBoundAreDroppedWithTheirErrorLineAndKeepTheirId) {
  const std::size_t kept = JsonValue::kMaxDepth - 1;
  const std::string kDroppedLine =
      "EventDataFileRecorder.write : record of type Location dropped, its details cannot be written as JSON: JSON "
      "nested deeper than 511 levels";
  const struct {
    std::size_t depth;
    // The deepest nesting that is still written, one level more, and one far beyond the bound.
    bool written;
  } cases[] = {{kept, true}, {kept + 1, false}, {100000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    // Files of the previous case would otherwise still be there, and the check below reads the
    // first file by name.
    for (const auto& f : filesUnder(dir())) std::filesystem::remove(f);
    // The log keeps the lines of earlier cases, so the number of new ones is taken as a
    // difference.
    const std::size_t droppedBefore = testing::countOccurrences(testing::logText(), kDroppedLine);
    EventDataFileRecorder recorder(directory);
    recorder.write(EventType::Location);
    recorder.write(EventType::Location, nestedDetails(c.depth));
    recorder.write(EventType::TriggerFired);
    recorder.flush();

    const auto lines = splitLines(readWholeFile(filesUnder(dir()).at(0)));
    ASSERT_EQ(lines.size(), c.written ? 3u : 2u);
    std::vector<JsonValue> records;
    for (const auto& line : lines) {
      auto parsed = JsonValue::parse(line);
      ASSERT_TRUE(parsed.value) << parsed.error;
      records.push_back(*parsed.value);
    }
    const auto first = records.front()["session_event_id"].asInt();
    // The last record is first + 2 in all cases: with the middle record written the ids are
    // consecutive, and without it the second line on disk jumps by two.
    EXPECT_EQ(records.back()["session_event_id"].asInt(), first + 2);
    if (c.written) {
      EXPECT_EQ(records[1]["details"], nestedDetails(c.depth));
    }
    EXPECT_EQ(testing::countOccurrences(testing::logText(), kDroppedLine) - droppedBefore, c.written ? 0u : 1u);
  }
}

// The trace lines of a batch reach the line sink together, yet "log.txt" reads as if each record
// had been traced on its own: each line is the record's own, and a refusal sits between the
// records it came between.
TEST_F(EventStorageTest, TheTraceLinesOfABatchKeepTheirPlaceAroundARefusedRecord) {
  EventDataFileRecorder recorder(directory);
  std::vector<EventRecord> batch;
  batch.push_back({EventType::Location, JsonValue::object({{"i", 1}})});
  batch.push_back({EventType::Location, JsonValue::object({{"i", std::nan("")}})});
  batch.push_back({EventType::Debug, JsonValue::object({{"i", 2}})});
  batch.push_back({EventType::Visit, JsonValue::object({{"i", 3}})});
  recorder.writeBatch(batch);
  recorder.flush();

  const auto lines = splitLines(readWholeFile(filesUnder(dir()).at(0)));
  // Four records went in and the one with NaN was refused, so the lines are Location, Debug and
  // Visit, and the Visit is lines[2].
  ASSERT_EQ(lines.size(), 3u);
  const std::string log = testing::logText();
  const auto first = log.find(" Location: " + lines[0] + "\n");
  const auto refused = log.find("!!!ERROR!!!: EventDataFileRecorder.write : record of type Location dropped");
  const auto third = log.find(" Visit: " + lines[2] + "\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(refused, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, refused);
  EXPECT_LT(refused, third);
  // Debug records are not traced.
  EXPECT_EQ(log.find(lines[1]), std::string::npos);
}

TEST_F(EventStorageTest, ALineAddsItsBytesAndALineFeedOnDiskAndTwoMoreToTheCount) {
  EventDataFile file([this](const std::string& name) { return directory->getLogFilePath(name); });
  ASSERT_TRUE(file.hasHandle());
  file.writeLine("0123456789");
  EXPECT_EQ(readWholeFile(file.filePath()), "0123456789\n");
  // The count adds two per line while the disk gets one line feed: 10 + 2 = 12 here with 11 bytes
  // on disk, then 2 + 2 more make 16 with 14 bytes on disk.
  EXPECT_EQ(file.numCharactersWritten(), 12);
  file.writeLine("ab");
  EXPECT_EQ(readWholeFile(file.filePath()), "0123456789\nab\n");
  EXPECT_EQ(file.numCharactersWritten(), 16);
}

TEST(EventDataFileCount, CountsUserPerceivedCharacters) {
  const struct {
    const char* text;
    std::int64_t characters;
  } cases[] = {
      {"", 0},
      {"{\"a\":1}", 7},
      {"caf\xC3\xA9", 4},                                   // precomposed e-acute
      {"cafe\xCC\x81", 4},                                  // e + combining acute
      {"\xE6\x9D\xB1\xE4\xBA\xAC", 2},                      // two CJK ideographs
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},              // a flag: two regional indicators
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},              // thumbs up + skin tone
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1},  // woman + ZWJ + laptop
      {"\r\n", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EventDataFile::countCharacters(c.text), c.characters) << c.text;
  }
}

TEST_F(EventStorageTest, RollOverHappensOnlyOnceTheCountIsPastTheCutOff) {
  // Keep every session event id at two digits so that all records of the cases are equally long.
  while (SdkAppContext::getNextSessionEventId() < 10) {
  }
  // The cut-off relative to the count a file reaches with its first record.
  const struct {
    // A file is left once its count is greater than the cut-off. With the cut-off equal to the
    // count (0) the second record still joins the first file; one lower (-1) it opens a new one.
    std::int64_t cutOffMinusCount;
    bool secondRecordOpensNewFile;
  } cases[] = {{+1, false}, {0, false}, {-1, true}, {-1000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cutOffMinusCount);
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    std::int64_t firstCount = 0;
    {
      // Measures what one record counts for, since that length depends on ids and values of this
      // run. The inner scope ends the probe before its directory is removed. A case draws three
      // session event ids, one here and two below, so the four cases use twelve.
      EventDataFileRecorder probe(directory);
      probe.write(EventType::Location);
      firstCount = probe.eventDataFile()->numCharactersWritten();
    }
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());

    // The count of one record may be less than 1000, so the -1000 case is held at a cut-off of 0
    // instead of a negative one.
    EventDataFileRecorder recorder(directory, std::max<std::int64_t>(0, firstCount + c.cutOffMinusCount));
    recorder.write(EventType::Location);
    // The cut-off was derived from the probe's record, so the case means something only if this
    // record is equally long.
    ASSERT_EQ(recorder.eventDataFile()->numCharactersWritten(), firstCount);
    const std::string firstPath = recorder.eventDataFile()->filePath();
    recorder.write(EventType::Location);
    const std::string secondPath = recorder.eventDataFile()->filePath();

    EXPECT_EQ(secondPath != firstPath, c.secondRecordOpensNewFile);
    EXPECT_EQ(filesUnder(dir()).size(), c.secondRecordOpensNewFile ? 2u : 1u);
    // After a roll-over the first file keeps its single line; the second record must not be split
    // or written to both.
    EXPECT_EQ(splitLines(readWholeFile(firstPath)).size(), c.secondRecordOpensNewFile ? 1u : 2u);
  }
}

TEST_F(EventStorageTest, FlushEndsTheFileAndListingLeavesOutOnlyTheCurrentOne) {
  EventDataFileRecorder recorder(directory);
  recorder.write(EventType::Location);
  const std::string first = recorder.eventDataFile()->filePath();
  // The file being written is held back, so that an upload cannot take and delete it while records
  // are still added.
  EXPECT_TRUE(recorder.getFilesReadyForUploading().empty());

  recorder.flush();
  EXPECT_EQ(recorder.eventDataFile(), nullptr);
  EXPECT_EQ(recorder.getFilesReadyForUploading(), std::vector<std::string>{first});

  // The flush left no current file, so this write opens a new one under another name, and the
  // first stays listed beside it.
  recorder.write(EventType::Location);
  const std::string second = recorder.eventDataFile()->filePath();
  EXPECT_NE(second, first);
  EXPECT_EQ(recorder.getFilesReadyForUploading(), std::vector<std::string>{first});

  recorder.flush();
  auto listed = recorder.getFilesReadyForUploading();
  // Both lists are sorted because the names are random and the order of the listing is not part of
  // the check.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> both{first, second};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(listed, both);
}

TEST_F(EventStorageTest, OnlyEventFilesAreListed) {
  const struct {
    const char* relativePath;
    bool listed;
  } cases[] = {
      {"edf.log", true},
      {"edf_1.log", true},
      {"sub/edf_x.log", true},
      {"sub/deeper/edf_y.log", true},
      {"EDF_1.log", false},
      {"edf_1.txt", false},
      {"edf_1.LOG", false},
      {"abc.log", false},
      {"merged_personalized_file_6F9619FF-8B86-D011-B42D-00C04FC964FF.log", false},
      {"sub.log/notes", false},
  };
  // The rule the table pins down: the file name starts with "edf" and ends in ".log", in exactly
  // this case and at any depth. An underscore is not required, and a folder named like a log does
  // not make its contents count.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const std::string path = dir() + "/" + c.relativePath;
    writeWholeFile(path, "x\n");
    if (c.listed) expected.push_back(path);
  }
  auto listed = directory->getFilesReadyForUploading();
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

TEST_F(EventStorageTest, AFileThatCouldNotBeCreatedIsTriedAgainAfterAMinuteNotAtEveryRecord) {
  EventDataFileRecorder recorder(directory);
  std::filesystem::remove_all(dir());  // creation now fails: the directory is gone
  recorder.write(EventType::Location);
  // A failed creation still leaves a file object behind, one without a handle. Records written to
  // it are lost until a later write replaces it.
  ASSERT_NE(recorder.eventDataFile(), nullptr);
  EXPECT_FALSE(recorder.eventDataFile()->hasHandle());
  const std::string failedPath = recorder.eventDataFile()->filePath();

  std::filesystem::create_directories(dir());
  world.advance(59);
  recorder.write(EventType::Location);  // too soon: still the file without a handle
  EXPECT_EQ(recorder.eventDataFile()->filePath(), failedPath);
  EXPECT_TRUE(filesUnder(dir()).empty());

  // 59 + 1 seconds make the full minute since the failure, and the next write opens a new file by
  // itself.
  world.advance(1);
  recorder.write(EventType::TriggerFired);
  EXPECT_TRUE(recorder.eventDataFile()->hasHandle());
  auto records = recordsUnder(dir());
  // The two Location records fell into the minute without a handle and were not kept for later, so
  // TriggerFired is alone on disk.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["event_type"].asInt(), 13);
}

TEST_F(EventStorageTest, TheDispatcherKeepsCallOrderAndFlushSyncWaitsForEveryQueuedRecord) {
  // A cut-off of 2000 characters is small enough for 500 records to spread over several files, so
  // order is tested across roll-overs too.
  auto fileRecorder = std::make_shared<EventDataFileRecorder>(directory, 2000);
  EventDataRecorderDispatcher dispatcher(fileRecorder);
  const int count = 500;
  for (int i = 0; i < count; ++i) dispatcher.write(EventType::Location, JsonValue::object({{"i", i}}));
  dispatcher.flushSync();
  // The flush has to run behind the queued writes: no current file is left, and the count below
  // shows that none of the 500 records was overtaken.
  EXPECT_EQ(fileRecorder->eventDataFile(), nullptr);

  // Several files by now: read them in the order they were opened, which the ids give.
  auto records = recordsUnder(dir());
  ASSERT_EQ(records.size(), static_cast<std::size_t>(count));
  EXPECT_GT(filesUnder(dir()).size(), 1u);
  // recordsUnder goes through the files by their random names, so the ids are needed to restore
  // the order of writing before i can be compared.
  std::sort(records.begin(), records.end(), [](const JsonValue& a, const JsonValue& b) {
    return a["session_event_id"].asInt() < b["session_event_id"].asInt();
  });
  for (int i = 0; i < count; ++i) EXPECT_EQ(records[i]["details"]["i"].asInt(), i);
  // Within each file the lines are in call order too.
  for (const auto& file : filesUnder(dir())) {
    // Below the first possible i, which is 0, so the first line of a file passes the comparison.
    std::int64_t last = -1;
    for (const auto& line : splitLines(readWholeFile(file))) {
      const auto i = JsonValue::parse(line).value->operator[]("details")["i"].asInt();
      EXPECT_GT(i, last);
      last = i;
    }
  }
}

}  // namespace
}  // namespace kelto
