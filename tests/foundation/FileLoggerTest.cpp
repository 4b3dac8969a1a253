#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FoundationTestSupport.h"
#include "foundation/FileLogger.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/Tracer.h"
#include "platform/FileSystem.h"
#include "platform/SerialQueue.h"
#include "kelto/testing/SimWorld.h"

namespace kelto {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileLoggerTest, FirstLineCreatesAnOwnerOnlyLogFile) {
  platform::SimWorld world;
  const std::string path = world.documentsDirectory() + "/log.txt";
  ASSERT_FALSE(platform::FileSystem::exists(path));

  trace("first");
  ASSERT_EQ(FileLogger::instance().path(), path);
  EXPECT_TRUE(FileLogger::instance().hasFileHandle());
  FileLogger::instance().flush();
  EXPECT_EQ(readAll(path), FileLogger::formatDate(world.now()) + " first\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileLoggerTest, ExistingFileIsKeptAndAppendedTo) {
  platform::SimWorld world;
  const std::string path = world.documentsDirectory() + "/log.txt";
  ASSERT_TRUE(platform::FileSystem::createDirectory(world.documentsDirectory()));
  ASSERT_TRUE(platform::FileSystem::createFile(path, platform::Bytes{'o', 'l', 'd', '\n'}));

  trace("new");
  FileLogger::instance().flush();
  EXPECT_EQ(readAll(path), "old\n" + FileLogger::formatDate(world.now()) + " new\n");
}

TEST(FileLoggerTest, LinesCarryTheDateOfTheirHandOverInOrder) {
  platform::SimWorld world;
  const double first = world.now();
  trace("a");
  world.clock().advance(3661);
  trace("b");
  const auto lines = testing::logFileLines();
  EXPECT_EQ(lines, (std::vector<std::string>{FileLogger::formatDate(first) + " a",
                                             FileLogger::formatDate(first + 3661) + " b"}));
}

// A block of the library's queue hands its lines over at once and posts their writing at its
// end, or sooner once many wait; a block of any other queue posts it at once. Whichever way,
// every line is written once, in order, and a flush from inside the block writes what the block
// has handed over so far.
TEST(FileLoggerTest, LinesOfAQueueBlockAreAllWrittenInOrderAndAFlushInsideTheBlockWritesThem) {
  platform::SerialQueue other("brisko:Test");
  const std::vector<std::pair<const char*, std::function<void(const std::function<void()>&)>>> queues = {
      {"the library's queue",
       [](const std::function<void()>& block) { DefaultOperationDispatcher::dispatch<void>(block); }},
      {"another serial queue",
       [&other](const std::function<void()>& block) {
         other.sync([&] {
           block();
           return 0;
         });
       }},
  };
  for (const auto& [name, runBlock] : queues) {
    SCOPED_TRACE(name);
    platform::SimWorld world;
    const std::string path = world.documentsDirectory() + "/log.txt";
    trace("before");
    FileLogger::instance().flush();
    const std::string stamp = FileLogger::formatDate(world.now());
    // Enough lines that some drains are posted before the block ends.
    const std::string filler(200, 'x');
    const int count = static_cast<int>(3 * FileLogger::kWakeBytes / filler.size());
    std::string seenInside;
    std::string seenAfterAFewMore;
    runBlock([&] {
      for (int i = 0; i < count; ++i) trace("q" + std::to_string(i) + " " + filler);
      trace("flushed");
      FileLogger::instance().flush();
      seenInside = readAll(path);
      // Far fewer than post a drain of their own: only the flush writes them before the end.
      trace("a few");
      trace("more");
      FileLogger::instance().flush();
      seenAfterAFewMore = readAll(path);
      trace("after the flush");
    });
    FileLogger::instance().flush();
    std::string expected = stamp + " before\n";
    for (int i = 0; i < count; ++i) expected += stamp + " q" + std::to_string(i) + " " + filler + "\n";
    expected += stamp + " flushed\n";
    EXPECT_EQ(seenInside, expected);
    expected += stamp + " a few\n" + stamp + " more\n";
    EXPECT_EQ(seenAfterAFewMore, expected);
    EXPECT_EQ(readAll(path), expected + stamp + " after the flush\n");
  }
}

TEST(FileLoggerTest, DateStampIsShortDateAndLongTimeInTheDefaultZone) {
  platform::SimWorld world;
  const Date monday8 = 1772438400.0;  // 2026-03-02 08:00:00 UTC
  const std::vector<std::tuple<const char*, Date, std::string>> cases = {
      {"UTC", monday8, "3/2/26, 8:00:00 AM GMT"},
      {"UTC", monday8 + 5 * 3600 + 7 * 60 + 9, "3/2/26, 1:07:09 PM GMT"},
      {"UTC", monday8 - 8 * 3600, "3/2/26, 12:00:00 AM GMT"},
      {"UTC", 951782400.0, "2/29/00, 12:00:00 AM GMT"},
      {"EET-2", monday8 + 15 * 3600, "3/3/26, 1:00:00 AM GMT+2"},
      {"EST5", monday8, "3/2/26, 3:00:00 AM GMT-5"},
      {"IST-5:30", monday8, "3/2/26, 1:30:00 PM GMT+5:30"},
  };
  for (const auto& [zone, date, expected] : cases) {
    ::setenv("TZ", zone, 1);
    EXPECT_EQ(FileLogger::formatDate(date), expected) << zone;
  }
}

TEST(FileLoggerTest, FilePastTheLimitRollsOverToOneOlderFile) {
  platform::SimWorld world;
  const std::string path = world.documentsDirectory() + "/log.txt";
  // Each written line (stamp, blank, text, line feed) is 4 bytes short of 1 MiB: five stay 20 bytes
  // under the limit, and a sixth takes the file past it.
  const std::size_t stampSize = FileLogger::formatDate(world.now()).size() + 1;
  const std::string chunk(1024 * 1024 - 4 - stampSize - 1, 'x');
  for (int i = 0; i < 5; ++i) trace(chunk);
  FileLogger::instance().flush();
  EXPECT_FALSE(platform::FileSystem::exists(path + ".1"));
  trace("sixth");  // would take the file past 5 MiB
  FileLogger::instance().flush();
  ASSERT_TRUE(platform::FileSystem::exists(path + ".1"));
  EXPECT_LE(platform::FileSystem::attributes(path + ".1")->size, FileLogger::kMaxFileSize);
  EXPECT_TRUE(readAll(path) == FileLogger::formatDate(world.now()) + " sixth\n");

  for (int i = 0; i < 5; ++i) trace(chunk);
  FileLogger::instance().flush();
  // The older file was replaced by the newer roll-over, which starts with "sixth".
  EXPECT_TRUE(readAll(path + ".1").rfind(FileLogger::formatDate(world.now()) + " sixth\n", 0) == 0);
  EXPECT_LE(platform::FileSystem::attributes(path)->size, FileLogger::kMaxFileSize);
}

TEST(FileLoggerTest, UnopenableLogFileLeavesTheSinkWithoutAHandle) {
  platform::SimWorld world;
  // A directory where the file should be: it can be neither created nor opened for writing.
  ASSERT_TRUE(platform::FileSystem::createDirectory(world.documentsDirectory() + "/log.txt"));
  trace("dropped");
  FileLogger::instance().flush();
  EXPECT_FALSE(FileLogger::instance().hasFileHandle());
}

TEST(FileLoggerTest, WhenTheFileCannotKeepUpTheOldestWaitingLinesAreDroppedWithOneLineSayingHowMany) {
  platform::SimWorld world;
  ASSERT_TRUE(platform::FileSystem::createDirectory(world.documentsDirectory()));
  // The log file is a pipe nobody reads yet: the sink's writes stall once the pipe is full, as on
  // a disk that cannot keep up, while lines keep coming.
  const std::string path = world.documentsDirectory() + "/log.txt";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Lines written after the reader is gone fail instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(FileLogger::instance().hasFileHandle());
  const std::string stamp = FileLogger::formatDate(world.now()) + " ";

  // One line longer than the pipe holds: once some of it has come through, the sink is stuck
  // writing it alone, and every line after it waits in the list. Without this, how much the sink
  // took before it stalled, how many separate stretches of lines it dropped and how often the
  // file rolled over would all depend on when its thread happened to run.
  const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
  const std::string stall(2 * static_cast<std::size_t>(capacity > 0 ? capacity : 1024 * 1024), 's');
  trace(stall);
  pollfd started{reader, POLLIN, 0};
  ASSERT_GT(::poll(&started, 1, 30000), 0) << "the sink never started writing";

  // Lines of one length, so that exactly the newest that fit in the list's bound are kept.
  const std::string filler(1000, 'f');
  auto lineText = [&filler](int i) {
    std::string number = std::to_string(i);
    return "line " + std::string(6 - number.size(), '0') + number + " " + filler;
  };
  const int kept = static_cast<int>(FileLogger::kMaxQueuedBytes / lineText(0).size());
  // Enough that the list gives back the room of what it dropped along the way.
  const int count = 3 * kept;
  for (int i = 0; i < count; ++i) trace(lineText(i));

  // Read until the newest line has come through, or until the sink closes the pipe because the
  // file rolled over (the rest is then in the new "log.txt"); poll only guards against a hang.
  std::string text;
  char buffer[65536];
  const std::string end = lineText(count - 1) + "\n";
  for (std::size_t searched = 0; text.find(end, searched) == std::string::npos;) {
    searched = text.size() < end.size() ? 0 : text.size() - end.size();
    pollfd fd{reader, POLLIN, 0};
    ASSERT_GT(::poll(&fd, 1, 30000), 0) << "the sink stopped writing";
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n == 0) break;
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(reader);
  FileLogger::instance().flush();
  // The stalled line and the kept ones are over 5 MiB and under 10: the file rolled over once,
  // the pipe became the older file and the rest went to a fresh regular one.
  struct stat st {};
  ASSERT_EQ(::stat((path + ".1").c_str(), &st), 0);
  ASSERT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode));
  text += readAll(path);

  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The stalled line whole, one line saying how many were dropped, then the newest lines, each
  // whole, in order, none twice and none missing.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 + kept));
  EXPECT_TRUE(lines[0] == stamp + stall);
  EXPECT_EQ(lines[1], stamp + "!WARNING!: FileLogger.log : " + std::to_string(count - kept) +
                          " lines were dropped, the oldest first, while the log file could not keep up");
  for (int k = 0; k < kept; ++k) {
    const std::string& line = lines[2 + static_cast<std::size_t>(k)];
    ASSERT_TRUE(line == stamp + lineText(count - kept + k)) << "kept line " << k << ": " << line.substr(0, 60);
  }
}

}  // namespace
}  // namespace kelto
