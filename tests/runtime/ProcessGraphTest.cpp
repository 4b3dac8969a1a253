#include "runtime/ProcessGraph.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "events/EventType.h"
#include "events/KeltoEventDataRecorder.h"
#include "events/SdkEventRecorder.h"
#include "events/EventTestHelpers.h"
#include "foundation/Tracer.h"
#include "kelto/PlatformConfig.h"
#include "platform/Platform.h"
#include "kelto/testing/SimWorld.h"
#include "runtime/SdkComponents.h"
#include "scheduling/IEasyScheduler.h"
#include "scheduling/OneTimeAlarm.h"
#include "support/ChildProcess.h"
#include "support/LogText.h"
#include "foundation/SdkAppContext.h"
#include "platform/UserDefaults.h"

namespace kelto {
namespace {

// A lower layer's first reach for the event recorder builds the whole graph, components first:
// the recorders' upload alarms are then pending on the components' scheduler.
TEST(ProcessGraphTest, TheEventRecordersFirstUseBuildsTheComponentsFirstAndHandsThemTheScheduler) {
  platform::SimWorld world;
  auto& recorder = SdkEventRecorder::instance();
  world.runUntilIdle();

  EXPECT_EQ(&recorder, &ProcessGraph::shared().eventRecorder());
  EXPECT_EQ(SdkComponents::shared(), ProcessGraph::shared().components());
  EXPECT_EQ(world.location().managerCount(), 3u);
  EXPECT_EQ(SdkComponents::shared()->scheduler()->numCallbacks(), 2u);
  EXPECT_TRUE(recorder.eventRecorder()->uploadAlarm()->isStarted());
  EXPECT_TRUE(recorder.personalizedEventRecorder()->uploadAlarm()->isStarted());
}

TEST(ProcessGraphTest, TheComponentsFirstUseBuildsTheEventRecordersToo) {
  SdkEventRecorder::isTesting = true;
  platform::SimWorld world;
  const auto& components = SdkComponents::shared();
  world.runUntilIdle();

  ASSERT_TRUE(components);
  EXPECT_EQ(SdkEventRecorder::instance().eventRecorder()->description(), "KeltoEventDataRecorder(logs)");
  EXPECT_EQ(testing::countOccurrences(testing::logText(), "SdkEventRecorder.setting_up"), 1u);
  EXPECT_EQ(components->scheduler()->numCallbacks(), 0u);
}

// The first diagnostic of the process builds the graph and is recorded through it, as every
// later one is.
TEST(ProcessGraphTest, TracersFirstCallBuildsTheGraphAndIsRecordedAsAnEvent) {
  SdkEventRecorder::isTesting = true;
  platform::SimWorld world;
  Tracer::logWarning("GraphProbe", "first");
  Tracer::logError("GraphProbe", "second");
  world.runUntilIdle();

  auto& recorder = SdkEventRecorder::instance();
  ASSERT_TRUE(recorder.eventRecorder());
  recorder.eventRecorder()->eventRecorder().flushSync();
  std::string tags;
  for (const auto& record :
       testing::recordsUnder(platform::Platform::instance().documentsDirectory() + "/logs")) {
    const std::string text = record.write(false).text.value_or("");
    if (text.find("GraphProbe") != std::string::npos) tags += text.find("first") != std::string::npos ? "first;" : "second;";
  }
  EXPECT_EQ(tags, "first;second;");
}

// With nothing above the events attached there is no graph to record into: events are dropped,
// said once, and nothing crashes.
TEST(ProcessGraphTest, WithoutTheRuntimeAttachedEventsAreDroppedWithOneErrorLine) {
  const auto directory = std::filesystem::temp_directory_path() / ("kelto-graph-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  PlatformConfig config;
  config.documentsDirectory = directory.string();
  ASSERT_TRUE(platform::Platform::configure(std::move(config)));

  SdkEventRecorder::instance().write(EventType::Location);
  SdkEventRecorder::instance().write(EventType::Error);
  Tracer::logError("GraphProbe", "unrecorded");

  EXPECT_FALSE(SdkEventRecorder::instance().eventRecorder());
  const std::string log = testing::logText();
  EXPECT_EQ(testing::countOccurrences(log, "no event recorder is installed"), 1u);
  EXPECT_EQ(testing::countOccurrences(log, "!!!ERROR!!!: GraphProbe.unrecorded"), 1u);
  EXPECT_FALSE(std::filesystem::exists(directory / "logs"));
  std::filesystem::remove_all(directory);
}

constexpr const char* kRelaunchDirVar = "KELTO_TEST_RELAUNCH_DIR";
constexpr const char* kRelaunchUserIdVar = "KELTO_TEST_RELAUNCH_USER_ID";

// Everything a first launch stores in the user defaults is in place after one commit; a relaunch
// over the same installation (a real second process) finds it and commits nothing.
TEST(ProcessGraphTest, AFirstLaunchStoresItsValuesInOneCommitAndARelaunchInNone) {
  platform::SimWorld world;
  auto& store = platform::UserDefaults::standard();
  ASSERT_TRUE(store.keys().empty());
  const std::uint64_t before = store.commitCount();
  (void)ProcessGraph::shared();
  world.runUntilIdle();

  EXPECT_EQ(store.commitCount() - before, 1u);
  const std::vector<std::string> stored = {"brisko:KeltoEventDataRecorder:logs",
                                           "brisko:KeltoEventDataRecorder:personalized_logs", "keltoSdkUserId"};
  EXPECT_EQ(store.keys(), stored);
  EXPECT_EQ(platform::UserDefaults(store.databasePath()).keys(), stored);
  EXPECT_EQ(store.string("keltoSdkUserId"), SdkAppContext::userId());

  auto relaunch = testsupport::ChildProcess::run(
      "ProcessGraphTest.DISABLED_ChildHalfRelaunchCommitsNothing",
      {{kRelaunchDirVar, world.dataDirectory()}, {kRelaunchUserIdVar, SdkAppContext::userId()}});
  EXPECT_TRUE(relaunch.passed()) << relaunch.output;
}

TEST(ProcessGraphTest, DISABLED_ChildHalfRelaunchCommitsNothing) {
  auto directory = testsupport::ChildProcess::environmentValue(kRelaunchDirVar);
  if (!directory) GTEST_SKIP() << "runs as a child process only";
  platform::SimWorld::Options options;
  options.dataDirectory = *directory;
  platform::SimWorld world(options);
  auto& store = platform::UserDefaults::standard();
  const auto keys = store.keys();
  const std::uint64_t before = store.commitCount();
  (void)ProcessGraph::shared();
  world.runUntilIdle();
  EXPECT_EQ(store.commitCount() - before, 0u);
  EXPECT_EQ(store.keys(), keys);
  EXPECT_EQ(SdkAppContext::userId(), testsupport::ChildProcess::environmentValue(kRelaunchUserIdVar));
}

}  // namespace
}  // namespace kelto
