#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "FoundationTestSupport.h"
#include "foundation/FileHelpers.h"
#include "platform/FileSystem.h"
#include "kelto/testing/SimWorld.h"

namespace kelto {
namespace {

using testing::EventCapture;

class FileHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = world.dataDirectory() + "/files";
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
    // directory.
    ASSERT_TRUE(platform::FileSystem::createDirectory(dir));
  }

  // Returns void because gtest's ASSERT macros can only be used in functions that return nothing.
  void write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(platform::FileSystem::createFile(path, platform::Bytes(text.begin(), text.end())));
  }

  // The (source, tag, msg) of each error logged so far.
  std::vector<std::vector<std::string>> errors() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : capture.events()) {
      // Any captured event that is not an error fails the calling test. EXPECT is used because
      // this function returns a value.
      EXPECT_EQ(e.type, EventType::Error);
      out.push_back({e.details["source"].asString(), e.details["tag"].asString(), e.details["msg"].asString()});
    }
    return out;
  }

  platform::SimWorld world;
  // Declared after the world, so it is constructed once the world exists and destroyed before it.
  EventCapture capture;
  std::string dir;
};

TEST_F(FileHelpersTest, CreateFileMakesAnEmptyOwnerOnlyFileAndReplacesAnOldOne) {
  const std::string path = dir + "/a.log";
  write(path, "old");
  EXPECT_TRUE(FileHelpers::createFile(path));
  EXPECT_EQ(platform::FileSystem::attributes(path)->size, 0u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(FileHelpersTest, CreateAndOpenFileEmptiesAnExistingFileAndWritesFromItsStart) {
  const std::string path = dir + "/edf1.log";
  write(path, "previous content");
  auto handle = FileHelpers::createAndOpenFile(path);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->offset(), 0u);
  ASSERT_TRUE(handle->write(std::string_view("new")));
  handle.reset();
  // Without the truncation, writing three bytes at the start would leave "newvious content".
  EXPECT_EQ(*platform::FileSystem::readFile(path), (platform::Bytes{'n', 'e', 'w'}));
}

TEST_F(FileHelpersTest, FailuresLogWithPathsInSingleQuotes) {
  const std::string missingDir = dir + "/nowhere/edf.log";
  EXPECT_FALSE(FileHelpers::createFile(missingDir));
  EXPECT_TRUE(errors().empty());  // createFile logs nothing

  EXPECT_EQ(FileHelpers::createAndOpenFile(missingDir), nullptr);
  EXPECT_EQ(FileHelpers::readFile(dir + "/missing", "EventDataDirectory"), std::nullopt);
  EXPECT_EQ(FileHelpers::readFile(dir, "EventDataDirectory"), std::nullopt);
  EXPECT_FALSE(FileHelpers::removeFile(dir + "/missing", "PersonalizedHttpDataDirectorySender"));
  EXPECT_EQ(FileHelpers::attributesOfFile(dir + "/missing", "PersonalizedHttpDataDirectorySender"), std::nullopt);

  const auto logged = errors();
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[0], (std::vector<std::string>{"createAndOpenFile", "file could not be created", missingDir}));
  EXPECT_EQ(logged[1],
            (std::vector<std::string>{"EventDataDirectory", "readFile", "Could not open file: '" + dir + "/missing'"}));
  EXPECT_EQ(logged[2],
            (std::vector<std::string>{"EventDataDirectory", "readFile", "Could not open with NSData: '" + dir + "'"}));
  EXPECT_EQ(logged[3][0], "PersonalizedHttpDataDirectorySender");
  EXPECT_EQ(logged[3][1], "removeFile");
  const std::string removePrefix = "Could not remove file: '" + dir + "/missing' because of error: '";
  EXPECT_EQ(logged[3][2].rfind(removePrefix, 0), 0u) << logged[3][2];
  EXPECT_GT(logged[3][2].size(), removePrefix.size() + 1);  // the error itself is named
  EXPECT_EQ(logged[3][2].back(), '\'');
  EXPECT_EQ(logged[4][1], "attributesOfFile");
  EXPECT_NE(logged[4][2].find("'" + dir + "/missing'"), std::string::npos) << logged[4][2];
}

TEST_F(FileHelpersTest, UnreadableFileIsReportedAsNotReadable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = dir + "/secret";
  write(path, "x");
  // Write permission alone keeps the file in place but unreadable to its owner, which separates
  // this message from the one for a missing file.
  ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
  EXPECT_EQ(FileHelpers::readFile(path, "Reader"), std::nullopt);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0][2], "File not readable at path: '" + path + "'");
}

TEST_F(FileHelpersTest, ReadRemoveAndAttributesSucceedQuietly) {
  const std::string path = dir + "/edf2.log";
  write(path, "abc");
  EXPECT_EQ(FileHelpers::readFile(path, "S"), (platform::Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(FileHelpers::attributesOfFile(path, "S")->size, 3u);
  EXPECT_TRUE(FileHelpers::removeFile(path, "S"));
  EXPECT_FALSE(platform::FileSystem::exists(path));
  EXPECT_TRUE(errors().empty());
}

TEST_F(FileHelpersTest, WalkReportsEveryDirectoryAndFileJoinedToTheDirectoryPath) {
  std::vector<std::string> seen;
  FileHelpers::enumerateFilesInDirectory(dir, [&](const std::string& p) { seen.push_back(p); });
  EXPECT_TRUE(seen.empty());
  // A missing directory is walked as if empty: no callback, and no error event, as the last check
  // of this test confirms.
  FileHelpers::enumerateFilesInDirectory(dir + "/missing", [&](const std::string& p) { seen.push_back(p); });
  EXPECT_TRUE(seen.empty());

  // Creates "sub" on the way to "deeper"; both are expected in the walk.
  ASSERT_TRUE(platform::FileSystem::createDirectory(dir + "/sub/deeper"));
  write(dir + "/top.log", "1");
  write(dir + "/sub/inner.log", "2");
  write(dir + "/sub/deeper/deep.log", "3");
  // The trailing slash is deliberate: the expected paths contain a single slash at the join.
  FileHelpers::enumerateFilesInDirectory(dir + "/", [&](const std::string& p) { seen.push_back(p); });
  // The check sorts a copy so that it does not depend on the order of the walk. The original order
  // is kept for the comparison with getFilesInDirectory, which must list the same paths in the
  // same sequence.
  std::vector<std::string> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{dir + "/sub", dir + "/sub/deeper", dir + "/sub/deeper/deep.log",
                                              dir + "/sub/inner.log", dir + "/top.log"}));
  EXPECT_EQ(FileHelpers::getFilesInDirectory(dir + "/"), seen);
  EXPECT_TRUE(errors().empty());
}

TEST_F(FileHelpersTest, ObjectsInDirectoryListsItsOwnEntriesOnlyAsFileUrls) {
  ASSERT_TRUE(platform::FileSystem::createDirectory(dir + "/sub"));
  write(dir + "/sub/inner.log", "2");
  write(dir + "/.hidden", "h");
  write(dir + "/with space", "s");
  std::vector<std::string> urls = FileHelpers::getObjectsInDirectory(dir);
  std::sort(urls.begin(), urls.end());
  // Hidden entries are listed, a directory's URL ends in a slash, and a blank is escaped as %20.
  // The file inside "sub" is absent because the listing does not descend.
  EXPECT_EQ(urls, (std::vector<std::string>{"file://" + dir + "/.hidden", "file://" + dir + "/sub/",
                                            "file://" + dir + "/with%20space"}));
  EXPECT_TRUE(FileHelpers::getObjectsInDirectory(dir + "/missing").empty());
  EXPECT_TRUE(FileHelpers::getObjectsInDirectory("").empty());
}

TEST(PathHelperTest, FileExtensionIsTheTextAfterTheLastDot) {
  // Only the last dot counts, not the slashes: "/docs/dir.d/file" yields "d/file", and the leading
  // dot of ".profile" yields "profile". No dot, or nothing after it, gives an empty text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/docs/logs/edf123.log", "log"},
      {"archive.tar.gz", "gz"},
      {"/docs/logs/edf123", ""},
      {"/docs/name.", ""},
      {".profile", "profile"},
      {"/docs/dir.d/file", "d/file"},
      {"", ""},
  };
  for (const auto& [path, extension] : cases) {
    EXPECT_EQ(PathHelper::getFileExtension(path), extension) << path;
  }
}

}  // namespace
}  // namespace kelto
