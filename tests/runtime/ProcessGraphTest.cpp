#include "runtime/ProcessGraph.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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
#include "sensing/ISignificantLocationManager.h"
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

// The components are built before the recorders and record through the sink the graph binds to
// them: what each writes reaches the graph's own files.
TEST(ProcessGraphTest, TheGraphsComponentsRecordThroughItsRecorders) {
  struct Silent final : ILocationCallback {
    void onLocationChanged(const std::shared_ptr<LocationChangedArgs>&) override {}
  };
  SdkEventRecorder::isTesting = true;
  platform::SimWorld world;
  ProcessGraph& graph = ProcessGraph::shared();
  graph.components()->locationManager()->stop();
  const auto listener = std::make_shared<Silent>();
  graph.components()->significantLocationManager()->addCallback(listener);
  graph.components()->significantLocationManager()->removeCallback(listener);
  world.runUntilIdle();
  graph.eventRecorder().eventRecorder()->eventRecorder().flushSync();
  std::vector<std::string> seen;
  for (const auto& record : testing::recordsUnder(world.documentsDirectory() + "/logs")) {
    seen.push_back(std::to_string(record["event_type"].intValue().value_or(0)) + " " +
                   record["details"].write(false).text.value_or("?"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{R"(12 {"explit":"true","stop":"true"})", "7 {}", "8 {}"}));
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
  for (const auto& record : testing::recordsUnder(platform::Platform::instance().documentsDirectory() + "/logs")) {
    const std::string text = record.write(false).text.value_or("");
    if (text.find("GraphProbe") != std::string::npos)
      tags += text.find("first") != std::string::npos ? "first;" : "second;";
  }
  EXPECT_EQ(tags, "first;second;");
}

// No entry point has run and nothing has attached the runtime (no SimWorld either): the first
// event, written on a thread of the host's own, still builds the graph and is recorded, and so
// are the ones after it.
TEST(ProcessGraphTest, EventsWrittenBeforeAnyEntryPointBuildTheGraphAndAreRecorded) {
  const auto directory = std::filesystem::temp_directory_path() / ("kelto-graph-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  struct Removal {
    std::filesystem::path path;
    ~Removal() { std::filesystem::remove_all(path); }
  } removal{directory};
  PlatformConfig config;
  // The user defaults live beside the documents, inside the directory too.
  config.documentsDirectory = (directory / "Documents").string();
  ASSERT_TRUE(platform::Platform::configure(std::move(config)));

  std::thread host([] {
    SdkEventRecorder::instance().write(EventType::Location, JsonValue::object({{"probe", "location"}}));
    Tracer::logError("GraphProbe", "recorded");
  });
  host.join();
  SdkEventRecorder::instance().write(EventType::Warning, JsonValue::object({{"probe", "warning"}}));

  auto& recorder = SdkEventRecorder::instance();
  ASSERT_TRUE(recorder.eventRecorder());
  recorder.eventRecorder()->eventRecorder().flushSync();
  std::string seen;
  for (const auto& record : testing::recordsUnder((directory / "Documents" / "logs").string())) {
    const std::string text = record.write(false).text.value_or("");
    if (text.find("\"probe\":\"location\"") != std::string::npos) seen += "location;";
    if (text.find("GraphProbe") != std::string::npos) seen += "error;";
    if (text.find("\"probe\":\"warning\"") != std::string::npos) seen += "warning;";
  }
  EXPECT_EQ(seen, "location;error;warning;");
  EXPECT_EQ(testing::countOccurrences(testing::logText(), "no event recorder is installed"), 0u);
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
