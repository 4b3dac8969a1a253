/*
 * Checks what survives a relaunch by running other tests of this binary in child processes. A
 * parent test passes a data directory and expected values through environment variables, and the
 * child opens a world over that directory and either checks the values or writes its user id to a
 * file. The child halves are marked DISABLED_, so a normal run skips them and they run only when a
 * parent starts them by name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SdkAppContext.h"
#include "platform/Random.h"
#include "kelto/testing/SimWorld.h"
#include "support/ChildProcess.h"

namespace kelto {
namespace {

using testsupport::ChildProcess;

platform::SimWorld::Options over(const std::string& dataDirectory) {
  platform::SimWorld::Options options;
  options.dataDirectory = dataDirectory;
  return options;
}

// An unset variable becomes an empty string, so a child half started without its parent fails its
// checks and does not dereference nothing.
std::string env(const char* name) { return ChildProcess::environmentValue(name).value_or(""); }

// Run as a child: a later launch of the same installation.
TEST(RelaunchTest, DISABLED_ChildHalfSeesTheSameUserIdAndANewSession) {
  platform::SimWorld world(over(env("KELTO_DATA_DIR")));
  EXPECT_EQ(SdkAppContext::userId(), env("KELTO_USER_ID"));
  EXPECT_TRUE(platform::isUuidString(SdkAppContext::sessionId()));
  EXPECT_NE(SdkAppContext::sessionId(), env("KELTO_PARENT_SESSION"));
  // The event counter belongs to the session, so it starts at 1 here although the parent has
  // already taken a number.
  EXPECT_EQ(SdkAppContext::getNextSessionEventId(), 1);
}

TEST(RelaunchTest, UserIdIsKeptAcrossARelaunchWhileTheSessionIsNew) {
  platform::SimWorld world;
  const std::string userId = SdkAppContext::userId();
  const std::string session = SdkAppContext::sessionId();
  // Uses up number 1 in the parent; a child that carried the count on would then get 2 and fail.
  SdkAppContext::getNextSessionEventId();
  const auto result = ChildProcess::run(
      "RelaunchTest.DISABLED_ChildHalfSeesTheSameUserIdAndANewSession",
      {{"KELTO_DATA_DIR", world.dataDirectory()}, {"KELTO_USER_ID", userId}, {"KELTO_PARENT_SESSION", session}});
  EXPECT_TRUE(result.passed()) << result.output;
}

// Run as a child: one of two first launches racing each other.
TEST(RelaunchTest, DISABLED_ChildHalfWritesItsUserId) {
  platform::SimWorld world(over(env("KELTO_DATA_DIR")));
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // child exits.
  std::ofstream(env("KELTO_OUT")) << SdkAppContext::userId();
}

TEST(RelaunchTest, TwoFirstLaunchesTogetherAgreeOnOneUserId) {
  std::string dir = (std::filesystem::temp_directory_path() / "kelto-userid-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the writable buffer, and dir holds
  // the real name afterwards.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::vector<std::unique_ptr<ChildProcess>> children;
  // Both children are started before either is waited for; waiting inside this loop would run them
  // in turn and remove the race.
  for (int i = 0; i < 2; ++i) {
    children.push_back(ChildProcess::start("RelaunchTest.DISABLED_ChildHalfWritesItsUserId",
                                           {{"KELTO_DATA_DIR", dir}, {"KELTO_OUT", dir + "/out" + std::to_string(i)}}));
    ASSERT_NE(children.back(), nullptr);
  }
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    // The output file is read only after its child has ended.
    const auto result = children[i]->wait();
    EXPECT_TRUE(result.passed()) << result.output;
    std::ifstream in(dir + "/out" + std::to_string(i));
    ids.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_TRUE(platform::isUuidString(ids[0])) << ids[0];
  EXPECT_EQ(ids[0], ids[1]);
  std::error_code ec;
  // The overload with an error code does not throw, so a failed cleanup cannot fail the test.
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace kelto
