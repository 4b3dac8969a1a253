/*
 * Exercises the file layer on real files in a directory of the test's own SimWorld, and uses raw
 * POSIX calls where a result needs an independent check or a file must be made outside the
 * library. Failures are expected as status values carrying the system's error text, not as
 * exceptions. The later tests share a small tree builder to compare direct listing with the
 * recursive walk. Creation dates are checked both for files the library makes under the virtual
 * clock and for files it did not make.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "kelto/testing/SimWorld.h"

using namespace kelto;
using namespace kelto::platform;

namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }
// A failed read turns into a marker text, so a comparison reports a mismatch instead of
// dereferencing a missing value.
std::string textOf(const platform::StatusOr<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "(absent)"; }

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so an unexpected one
// shows up. A failed stat returns 07777, a mode no test here expects, so a missing file fails the
// comparison too.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

class FileSystemTest : public ::testing::Test {
 protected:
  // Must stay declared before dir, whose initialiser asks it for the data directory; members are
  // initialised in declaration order.
  SimWorld world;
  std::string dir = world.dataDirectory() + "/fs";
  // A fatal failure in SetUp keeps the test body from running without its directory.
  void SetUp() override { ASSERT_TRUE(FileSystem::createDirectory(dir)); }
};

}  // namespace

TEST_F(FileSystemTest, DocumentsDirectoryComesFromThePlatformAndIsPrivate) {
  EXPECT_EQ(FileSystem::documentsDirectory(), world.documentsDirectory());
  EXPECT_TRUE(FileSystem::isDirectory(world.documentsDirectory()));
  EXPECT_EQ(modeOf(world.documentsDirectory()), 0700u);
}

// Created files are 0600 whatever the umask, also when they replace a wider file; directories
// (with their missing parents) are 0700.
TEST_F(FileSystemTest, CreatedFilesAre0600AndDirectories0700) {
  // With no umask the 0666 below is kept in full, and a 0600 result can only come from the
  // library. The umask is process-wide, so it is put back after the files are made.
  mode_t old = ::umask(0);
  const std::string wide = dir + "/wide.log";
  int fd = ::open(wide.c_str(), O_CREAT | O_WRONLY, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(modeOf(wide), 0666u);

  // The mode given to open applies only when a file is created, so merely truncating this one
  // would leave it at 0666.
  EXPECT_TRUE(FileSystem::createFile(wide, bytesOf("new")));
  EXPECT_TRUE(FileSystem::createFile(dir + "/fresh.log"));
  EXPECT_TRUE(FileSystem::createDirectory(dir + "/a/b/c"));
  ::umask(old);

  EXPECT_EQ(modeOf(wide), 0600u);
  EXPECT_EQ(textOf(FileSystem::readFile(wide)), "new");
  EXPECT_EQ(modeOf(dir + "/fresh.log"), 0600u);
  EXPECT_EQ(FileSystem::readFile(dir + "/fresh.log"), Bytes{});
  // The missing parents are checked too, since they could get a different mode from the last
  // directory.
  for (const char* d : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(modeOf(dir + d), 0700u) << d;
  // Nothing else is left behind by the replacement.
  EXPECT_EQ(FileSystem::contentsOfDirectory(dir)->size(), 3u);
}

TEST_F(FileSystemTest, CreateFileFailsCleanly) {
  // Creating a file does not create its parent directory.
  platform::Status status = FileSystem::createFile(dir + "/missing/x.log", {});
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "No such file or directory");
  EXPECT_FALSE(FileSystem::createFile(dir, {}));  // a directory is not replaced
  EXPECT_TRUE(FileSystem::isDirectory(dir));
  EXPECT_TRUE(FileSystem::createFile(dir + "/f"));
  // A regular file stands where a parent directory is needed. Only the presence of a message is
  // checked here, not its wording.
  status = FileSystem::createDirectory(dir + "/f/sub", true);
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.message().empty());
}

TEST_F(FileSystemTest, HandleWritesAtTheStartOrTheEnd) {
  const std::string path = dir + "/h.log";
  ASSERT_TRUE(FileSystem::createFile(path, bytesOf("0123456789")));
  {
    // The inner scope destroys this handle before the file is read back and opened again.
    auto opened = FileHandle::openForWriting(path, FileHandle::Position::Start);
    ASSERT_TRUE(opened.ok());
    auto& start = *opened;
    // The opened value is itself pointer-like, so it is checked separately from the status.
    ASSERT_TRUE(start);
    EXPECT_EQ(start->offset(), 0u);
    // Two bytes replace "01" and the other eight stay, which shows that opening at the start does
    // not empty the file.
    EXPECT_TRUE(start->write(std::string_view("ab")));
  }
  EXPECT_EQ(textOf(FileSystem::readFile(path)), "ab23456789");  // not truncated
  auto opened = FileHandle::openForWriting(path, FileHandle::Position::End);
  ASSERT_TRUE(opened.ok());
  auto& end = *opened;
  ASSERT_TRUE(end);
  // The end position is the file's size, 10, so "XY" becomes bytes 10 and 11.
  EXPECT_EQ(end->offset(), 10u);
  EXPECT_TRUE(end->write(bytesOf("XY")));
  EXPECT_TRUE(end->synchronize());
  // Read while the handle is still open: the written bytes must be visible without closing it.
  EXPECT_EQ(textOf(FileSystem::readFile(path)), "ab23456789XY");
  end->close();
  const platform::Status late = end->write(std::string_view("late"));
  EXPECT_FALSE(late.ok());
  EXPECT_FALSE(late.message().empty());
  // Opening for writing does not create a missing file, even at the end position.
  const auto none = FileHandle::openForWriting(dir + "/none.log", FileHandle::Position::End);
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.status().message(), "No such file or directory");
}

TEST_F(FileSystemTest, ReadingADirectoryOrAMissingFileFailsCleanly) {
  // Linux lets a directory be opened read-only and refuses the read itself, so a successful open
  // does not yet mean there is content to return.
  const auto directory = FileSystem::readFile(dir);
  EXPECT_FALSE(directory.ok());
  EXPECT_EQ(directory.status().message(), "Is a directory");
  const auto missing = FileSystem::readFile(dir + "/missing");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "No such file or directory");
  // Large enough to make a read in several pieces likely. The pattern runs through all 256 byte
  // values, zero included, before it repeats, so most lost or shifted pieces would show.
  Bytes big(200000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(FileSystem::createFile(dir + "/big", big));
  EXPECT_EQ(FileSystem::readFile(dir + "/big"), big);
}

TEST_F(FileSystemTest, RemoveTakesFilesAndTreesAndReportsAMissingItem) {
  ASSERT_TRUE(FileSystem::createDirectory(dir + "/t/u"));
  ASSERT_TRUE(FileSystem::createFile(dir + "/t/u/f"));
  ASSERT_TRUE(FileSystem::createFile(dir + "/g"));
  EXPECT_TRUE(FileSystem::removeItem(dir + "/g"));
  EXPECT_FALSE(FileSystem::exists(dir + "/g"));
  EXPECT_TRUE(FileSystem::removeItem(dir + "/t"));
  EXPECT_FALSE(FileSystem::exists(dir + "/t"));
  // Removing the same file a second time is an error, not a silent success.
  const platform::Status removed = FileSystem::removeItem(dir + "/g");
  EXPECT_FALSE(removed.ok());
  EXPECT_EQ(removed.message(), "No such file or directory");
}

TEST_F(FileSystemTest, ExistsReadableWritable) {
  ASSERT_TRUE(FileSystem::createFile(dir + "/f"));
  EXPECT_TRUE(FileSystem::exists(dir + "/f"));
  EXPECT_TRUE(FileSystem::isReadable(dir + "/f"));
  EXPECT_TRUE(FileSystem::isWritable(dir + "/f"));
  EXPECT_FALSE(FileSystem::isDirectory(dir + "/f"));
  // The empty path must answer false like a missing one.
  for (const std::string& p : {dir + "/none", std::string()}) {
    EXPECT_FALSE(FileSystem::exists(p));
    EXPECT_FALSE(FileSystem::isReadable(p));
    EXPECT_FALSE(FileSystem::isWritable(p));
  }
}

TEST_F(FileSystemTest, AttributesGiveSizeAndTheBirthTime) {
  const std::string path = dir + "/a.log";
  // Made outside the library, so it carries the system's birth time only (see the next test).
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "12345", 5), 5);
  ASSERT_EQ(::close(fd), 0);
  // Move the modification time far into the past: the creation date must not follow it where
  // the file system records a birth time.
  timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto a = FileSystem::attributes(path);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size, 5u);
  EXPECT_TRUE(a->isRegularFile);
  EXPECT_FALSE(a->isDirectory);
  EXPECT_EQ(a->posixPermissions, 0600u);
  // Exact comparison works because a whole number of seconds this size is held exactly by a
  // double.
  EXPECT_EQ(a->modificationDate, 1000000000.0);
  struct statx sx {};
  ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx), 0);
  // The kernel sets this bit only if it really supplied a birth time, so the expected date depends
  // on the file system under the test.
  if (sx.stx_mask & STATX_BTIME) {
    // A double near today's date resolves only about 0.24 microseconds, so exact equality needs
    // the same conversion from seconds and nanoseconds on both sides.
    EXPECT_EQ(a->creationDate, static_cast<double>(sx.stx_btime.tv_sec) + sx.stx_btime.tv_nsec / 1e9);
    EXPECT_GT(a->creationDate, 1000000000.0);
  } else {
    EXPECT_EQ(a->creationDate, a->modificationDate);
  }
  const auto none = FileSystem::attributes(dir + "/none");
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.status().message(), "No such file or directory");
}

// A replay of many days on the virtual clock must see its files age by that clock: the library's
// own files are born at the virtual time, also as read by a later process.
TEST_F(FileSystemTest, UnderAVirtualClockTheLibrarysFilesAreBornAtItsTime) {
  std::vector<std::pair<std::string, Date>> born;
  for (int day = 0; day < 3; ++day) {
    const std::string path = dir + "/day" + std::to_string(day) + ".log";
    ASSERT_TRUE(FileSystem::createFile(path, bytesOf("x")));
    // The date is noted before the clock is advanced, so it is the virtual time at which the file
    // was made.
    born.emplace_back(path, world.now());
    // The extra half second checks that the fraction of the date is kept as well.
    world.advance(86400.5);
  }
  // Replacing a file makes a new one, born now.
  ASSERT_TRUE(FileSystem::createFile(born[0].first, bytesOf("y")));
  // After three advances this is 259201.5 s past the first date, so the file named day0 is now the
  // youngest.
  born[0].second = world.now();
  for (const auto& [path, date] : born) {
    SCOPED_TRACE(path);
    auto a = FileSystem::attributes(path);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->creationDate, date);
  }
}

// Where the file system keeps no birth time (procfs keeps none), the creation date is the
// modification time.
TEST_F(FileSystemTest, CreationDateFallsBackToTheModificationTime) {
  const std::string path = "/proc/self/stat";
  struct statx sx {};
  ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx), 0);
  if (sx.stx_mask & STATX_BTIME) GTEST_SKIP() << "this procfs records birth times";
  auto a = FileSystem::attributes(path);
  ASSERT_TRUE(a);
  // Without this, two dates left at zero would pass the equality below.
  EXPECT_GT(a->modificationDate, 0.0);
  EXPECT_EQ(a->creationDate, a->modificationDate);
}

namespace {
// Builds seven entries below the root: three directories, one of them empty, and four files. The
// return type must be void because the ASSERT macros return from the function they stand in.
void makeTree(const std::string& root) {
  ASSERT_TRUE(FileSystem::createDirectory(root + "/logs/old"));
  ASSERT_TRUE(FileSystem::createDirectory(root + "/empty"));
  ASSERT_TRUE(FileSystem::createFile(root + "/top.log"));
  ASSERT_TRUE(FileSystem::createFile(root + "/.hidden"));
  ASSERT_TRUE(FileSystem::createFile(root + "/logs/edf_1.log"));
  ASSERT_TRUE(FileSystem::createFile(root + "/logs/old/edf_0.log"));
}
}  // namespace

TEST_F(FileSystemTest, ListingIsDirectAndIncludesHiddenEntries) {
  makeTree(dir);
  auto listed = FileSystem::contentsOfDirectory(dir);
  ASSERT_TRUE(listed);
  // Directory order is not defined, so the listing is compared as a set. The entries carry the
  // full path, and the files inside logs must not appear.
  std::set<std::string> got(listed->begin(), listed->end());
  EXPECT_EQ(got, (std::set<std::string>{dir + "/logs", dir + "/empty", dir + "/top.log", dir + "/.hidden"}));
  // An empty directory is a success with no entries, unlike the missing one below.
  EXPECT_EQ(FileSystem::contentsOfDirectory(dir + "/empty"), std::vector<std::string>{});
  const auto none = FileSystem::contentsOfDirectory(dir + "/none");
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.status().message(), "No such file or directory");
  const auto file = FileSystem::contentsOfDirectory(dir + "/top.log");
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(file.status().message(), "Not a directory");
}

TEST_F(FileSystemTest, WalkReportsEveryEntryAtEveryDepthRelativeToTheRoot) {
  makeTree(dir);
  std::vector<std::string> seen;
  EXPECT_TRUE(FileSystem::enumerate(dir, [&](const std::string& p) { seen.push_back(p); }));
  std::set<std::string> got(seen.begin(), seen.end());
  EXPECT_EQ(got, (std::set<std::string>{"logs", "logs/old", "logs/old/edf_0.log", "logs/edf_1.log", "empty", "top.log",
                                        ".hidden"}));
  // A set hides duplicates; equal sizes show that no entry was reported twice.
  EXPECT_EQ(got.size(), seen.size());
  // A directory comes before what it holds.
  auto at = [&](const std::string& p) { return std::find(seen.begin(), seen.end(), p) - seen.begin(); };
  EXPECT_LT(at("logs"), at("logs/old"));
  EXPECT_LT(at("logs/old"), at("logs/old/edf_0.log"));
  EXPECT_LT(at("logs"), at("logs/edf_1.log"));

  // One counter serves the three walks: an empty root succeeds without reporting itself, and a
  // missing root or a plain file fails without any callback.
  int calls = 0;
  EXPECT_TRUE(FileSystem::enumerate(dir + "/empty", [&](const std::string&) { ++calls; }));
  EXPECT_FALSE(FileSystem::enumerate(dir + "/none", [&](const std::string&) { ++calls; }));
  EXPECT_FALSE(FileSystem::enumerate(dir + "/top.log", [&](const std::string&) { ++calls; }));
  EXPECT_EQ(calls, 0);
}

TEST_F(FileSystemTest, WalkDoesNotFollowDirectoryLinks) {
  makeTree(dir);
  // The link points back to the root, so a walk that followed it would enter the same tree again
  // and again.
  ASSERT_EQ(::symlink(dir.c_str(), (dir + "/logs/loop").c_str()), 0);
  std::vector<std::string> seen;
  EXPECT_TRUE(FileSystem::enumerate(dir, [&](const std::string& p) { seen.push_back(p); }));
  // The seven entries of the tree plus the link itself, which is reported but not entered.
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "logs/loop"), seen.end());
}
