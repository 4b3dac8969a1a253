// The host's hold on the library: ending its use stops what it started on the host's objects and
// never calls them again, a new configuration starts afresh, and simulated worlds follow one
// another in one process, each from nothing stored.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "events/KeltoEventDataRecorder.h"
#include "events/SdkEventRecorder.h"
#include "kelto/Cooldown.h"
#include "kelto/CustomGeofence.h"
#include "kelto/FireTrigger.h"
#include "kelto/KeltoSdk.h"
#include "kelto/PlatformConfig.h"
#include "kelto/Recipe.h"
#include "kelto/RecipeFiredArgs.h"
#include "kelto/RecipeFiredDelegate.h"
#include "kelto/TriggerFiredArgs.h"
#include "kelto/testing/SimWorld.h"
#include "platform/Platform.h"
#include "runtime/ProcessGraph.h"
#include "support/ChildProcess.h"

namespace kelto {
namespace {

using platform::SimWorld;

constexpr double kLat = 52.52;
constexpr double kLon = 13.405;

class FireLog final : public RecipeFiredDelegate {
 public:
  explicit FireLog(Date start) : start_(start) {}
  void recipeFired(const std::shared_ptr<RecipeFiredArgs>& args) override {
    std::ostringstream line;
    line << "+" << args->timestamp() - start_ << "s " << args->recipe()->name();
    for (const auto& trigger : args->triggersFired()) {
      for (const auto& place : trigger->places()) line << " " << place->description();
    }
    std::lock_guard<std::mutex> lock(m_);
    fires_.push_back(line.str());
  }
  std::vector<std::string> fires() const {
    std::lock_guard<std::mutex> lock(m_);
    return fires_;
  }

 private:
  const Date start_;
  mutable std::mutex m_;
  std::vector<std::string> fires_;
};

std::shared_ptr<Recipe> officeRecipe() {
  auto office = std::make_shared<CustomGeofence>(kLat, kLon, 150.0, "office");
  return std::make_shared<Recipe>("office", FireTrigger::whenEntersGeofences({office}), nullptr,
                                  Cooldown::create(30, CooldownTimeUnit::Minutes));
}

PlatformPosition inside(Date at) {
  PlatformPosition position;
  position.coordinate = {kLat, kLon};
  position.timestamp = at;
  position.horizontalAccuracy = 10.0;
  return position;
}

std::string eventFilesText(const std::string& documents) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(documents + "/logs", ec)) {
    std::ifstream in(entry.path());
    text += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

// An arrival at the office with its readings, a departure, and a second arrival inside the
// cooldown: one fire. A cooldown or a registration left over from an earlier world would show.
struct Day {
  std::vector<std::string> fires;
  std::set<std::string> userIds;  // in the world's event files
};

Day playTheOfficeDay() {
  SimWorld world;
  EXPECT_EQ(KeltoSdk::findRecipe("office"), nullptr) << "a recipe of an earlier world is still registered";
  auto log = std::make_shared<FireLog>(world.now());
  EXPECT_TRUE(KeltoSdk::registerWithRecipe(officeRecipe(), log));
  world.runUntilIdle();
  for (int visit = 0; visit < 2; ++visit) {
    const Date arrival = world.now();
    world.location().injectVisit({kLat, kLon}, 10.0, arrival);
    world.runUntilIdle();
    for (int i = 0; i < 3; ++i) {
      world.advance(20.0);
      world.location().injectLocations({inside(world.now())});
      world.runUntilIdle();
    }
    world.advanceTo(arrival + 600.0);
    world.location().injectVisit({kLat, kLon}, 10.0, arrival, world.now());
    world.advance(600.0);
  }
  // Each world's records are in its own files, the first of them its registration.
  endPlatformUse();
  const std::string records = eventFilesText(world.documentsDirectory());
  EXPECT_NE(records.find("\"recipeName\":\"office\""), std::string::npos);
  std::set<std::string> users;
  const std::regex user("\"user_id\":\"([^\"]+)\"");
  for (std::sregex_iterator it(records.begin(), records.end(), user), end; it != end; ++it) users.insert((*it)[1]);
  return {log->fires(), users};
}

TEST(PlatformLifetime, TwoWorldsInARowWithTheSameScenarioGiveTheSameFires) {
  const Day first = playTheOfficeDay();
  const Day second = playTheOfficeDay();
  ASSERT_EQ(first.fires.size(), 1u);
  EXPECT_EQ(second.fires, first.fires);
  // A new installation each time: one user of its own, nothing of the first world's records.
  ASSERT_EQ(first.userIds.size(), 1u);
  ASSERT_EQ(second.userIds.size(), 1u);
  EXPECT_NE(*first.userIds.begin(), *second.userIds.begin());
}

// A host's main loop on a thread of its own, counting what the library posts to it.
class HostLoop {
 public:
  HostLoop() : thread_([this] { run(); }) {}
  ~HostLoop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> block) {
    std::lock_guard<std::mutex> lock(m_);
    ++posted_;
    blocks_.push_back(std::move(block));
    cv_.notify_all();
  }
  int posted() const {
    std::lock_guard<std::mutex> lock(m_);
    return posted_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !blocks_.empty(); });
      if (blocks_.empty()) return;
      auto block = std::move(blocks_.front());
      blocks_.pop_front();
      lock.unlock();
      block();
      lock.lock();
    }
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> blocks_;
  int posted_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

TEST(PlatformLifetime, EndingStopsWhatWasStartedWritesTheQueuedRecordsAndCallsNothingOfTheHostAfterwards) {
  HostLoop loop;
  SimWorld world(SimWorld::Options::withConfig([&loop](PlatformConfig& config) {
    config.mainExecutor = [&loop](std::function<void()> block) { loop.post(std::move(block)); };
  }));
  auto log = std::make_shared<FireLog>(world.now());
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(officeRecipe(), log));
  world.runUntilIdle();
  world.location().injectVisit({kLat, kLon}, 10.0, world.now());
  world.runUntilIdle();
  bool anyStarted = false;
  for (int i = 0; i < static_cast<int>(world.location().managerCount()); ++i) {
    const auto state = world.location().managerState(i);
    anyStarted = anyStarted || state.updatingLocation || state.monitoringVisits;
  }
  ASSERT_TRUE(anyStarted);
  ASSERT_GT(loop.posted(), 0);

  endPlatformUse();

  for (int i = 0; i < static_cast<int>(world.location().managerCount()); ++i) {
    SCOPED_TRACE("manager " + std::to_string(i));
    const auto state = world.location().managerState(i);
    EXPECT_FALSE(state.updatingLocation);
    EXPECT_FALSE(state.monitoringSignificantLocationChanges);
    EXPECT_FALSE(state.monitoringVisits);
  }
  // The registration was queued for the event file; it is there without any further flush.
  EXPECT_NE(eventFilesText(world.documentsDirectory()).find("\"recipeName\":\"office\""), std::string::npos);

  // The pull that was under way would fire two minutes after the arrival; nothing runs now,
  // whatever the host's sensors still deliver.
  const auto calls = world.location().calls().size();
  const int posted = loop.posted();
  world.location().injectLocations({inside(world.now())});
  world.advance(600.0);
  world.location().injectVisit({kLat, kLon}, 10.0, world.now());
  world.advance(600.0);
  EXPECT_EQ(world.location().calls().size(), calls);
  EXPECT_EQ(loop.posted(), posted);
  EXPECT_TRUE(log->fires().empty());
  endPlatformUse();  // a second end does nothing
}

TEST(PlatformLifetime, AConfigurationIsRefusedWhileInUseAndTakenAfterTheEnd) {
  const auto base = std::filesystem::temp_directory_path() / ("kelto-lifetime-" + std::to_string(::getpid()));
  PlatformConfig first;
  first.documentsDirectory = (base / "first" / "Documents").string();
  ASSERT_TRUE(configurePlatform(first));
  EXPECT_EQ(platform::Platform::instance().documentsDirectory(), first.documentsDirectory);

  PlatformConfig second;
  second.documentsDirectory = (base / "second" / "Documents").string();
  KeltoSdkErrorPointer error;
  EXPECT_FALSE(configurePlatform(second, &error));
  EXPECT_NE(error.error(), nullptr);

  endPlatformUse();
  // Until a new configuration arrives the ended platform stays: nothing of the host's is used.
  EXPECT_EQ(platform::Platform::instance().documentsDirectory(), first.documentsDirectory);
  ASSERT_TRUE(configurePlatform(second));
  EXPECT_EQ(platform::Platform::instance().documentsDirectory(), second.documentsDirectory);
  endPlatformUse();
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
}

TEST(PlatformLifetime, ALifetimeEndsTheUseWhenItGoesAndOneThatWasRefusedEndsNothing) {
  const auto base = std::filesystem::temp_directory_path() / ("kelto-lifetime-scope-" + std::to_string(::getpid()));
  PlatformConfig config;
  config.documentsDirectory = (base / "Documents").string();
  {
    PlatformLifetime lifetime(config);
    ASSERT_TRUE(lifetime.isConfigured());
    (void)platform::Platform::instance();
    {
      PlatformLifetime refused(config);
      EXPECT_FALSE(refused.isConfigured());
    }
    EXPECT_FALSE(platform::Platform::instance().isEnded());
  }
  EXPECT_TRUE(platform::Platform::instance().isEnded());
  EXPECT_TRUE(configurePlatform(config));
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
}

// What the process holds: its threads and its open descriptors.
struct Holdings {
  std::size_t threads = 0;
  std::size_t descriptors = 0;
};

Holdings holdings() {
  auto count = [](const char* directory) {
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(directory); it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  };
  return {count("/proc/self/task"), count("/proc/self/fd")};
}

// A directory of the test's own, removed with everything in it when the test ends.
struct TestDirectory {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kelto-lifetime-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  ~TestDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The lines of text that start with the given words.
std::size_t countLines(const std::string& text, const std::string& start) {
  std::size_t n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += line.rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

struct Silent final : RecipeFiredDelegate {
  void recipeFired(const std::shared_ptr<RecipeFiredArgs>&) override {}
};

// A few rounds build what the process keeps once (the library's queue, the shared queues); from
// then on a round may leave nothing behind.
void expectRoundsLeaveNothingBehind(int rounds, const std::function<void(int)>& round) {
  constexpr int kWarmRounds = 3;
  constexpr std::size_t kTolerance = 2;
  for (int i = 0; i < kWarmRounds; ++i) round(i);
  const Holdings before = holdings();
  for (int i = kWarmRounds; i < rounds; ++i) round(i);
  const Holdings after = holdings();
  EXPECT_LE(after.threads, before.threads + kTolerance)
      << "threads after " << kWarmRounds << " rounds: " << before.threads << ", after " << rounds << ": "
      << after.threads;
  EXPECT_LE(after.descriptors, before.descriptors + kTolerance)
      << "descriptors after " << kWarmRounds << " rounds: " << before.descriptors << ", after " << rounds << ": "
      << after.descriptors;
}

TEST(PlatformLifetime, ConfiguringRegisteringAndEndingAgainAndAgainHoldsThreadsAndDescriptorsFlat) {
  TestDirectory base;
  auto location = std::make_shared<platform::SimulatedLocationPlatform>();
  expectRoundsLeaveNothingBehind(200, [&](int round) {
    PlatformConfig config;
    config.documentsDirectory = (base.path / std::to_string(round) / "Documents").string();
    config.locationPlatform = location;
    ASSERT_TRUE(configurePlatform(std::move(config)));
    ASSERT_TRUE(KeltoSdk::registerWithRecipe(officeRecipe(), std::make_shared<Silent>()));
    endPlatformUse();
    // Each configuration's records are in its own files, written before its end returned.
    ASSERT_NE(
        eventFilesText((base.path / std::to_string(round) / "Documents").string()).find("\"recipeName\":\"office\""),
        std::string::npos)
        << "round " << round;
  });
}

TEST(PlatformLifetime, SimulatedWorldsOneAfterAnotherHoldThreadsAndDescriptorsFlat) {
  expectRoundsLeaveNothingBehind(60, [](int) {
    SimWorld world;
    ASSERT_TRUE(KeltoSdk::registerWithRecipe(officeRecipe(), std::make_shared<Silent>()));
    world.location().injectVisit({kLat, kLon}, 10.0, world.now());
    world.advance(60.0);
  });
}

// Records that cannot reach a file are said on standard error, once, and not only in the log
// file, which may be just as unwritable.
TEST(PlatformLifetime, RecordsThatCannotBeWrittenForWantOfDescriptorsAreSaidOnStandardError) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checker tells whether an object's memory can be read through a pipe
  // of its own; with no descriptor left it takes every such object for a bad one.
  GTEST_SKIP() << "the sanitizers need descriptors of their own at the limit";
#endif
  const auto child = testsupport::ChildProcess::run("PlatformLifetime.DISABLED_ChildHalfRunsOutOfDescriptors",
                                                    {{"KELTO_LIFETIME_CHILD", "1"}});
  ASSERT_TRUE(child.passed()) << child.output;
  const std::string warning = "KeltoSdk warning: event records are lost: ";
  EXPECT_EQ(countLines(child.output, warning), 1u) << child.output;
}

TEST(PlatformLifetime, DISABLED_ChildHalfRunsOutOfDescriptors) {
  if (!testsupport::ChildProcess::environmentValue("KELTO_LIFETIME_CHILD")) GTEST_SKIP() << "runs as a child only";
  SimWorld world;
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(officeRecipe(), std::make_shared<Silent>()));
  auto& recorder = ProcessGraph::shared().eventRecorder().eventRecorder()->eventRecorder();
  recorder.flushSync();  // the next record needs a new event file
  // Every descriptor below the limit is taken: nothing more can be opened.
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit usual = limit;
  limit.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  for (const char* name : {"first", "second", "third"}) {
    auto recipe = std::make_shared<Recipe>(
        name, FireTrigger::whenEntersGeofences({std::make_shared<CustomGeofence>(kLat, kLon, 150.0, name)}));
    EXPECT_TRUE(KeltoSdk::registerWithRecipe(recipe, std::make_shared<Silent>()));
  }
  world.runUntilIdle();
  recorder.flushSync();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
  // They are lost indeed, not merely late.
  EXPECT_EQ(eventFilesText(world.documentsDirectory()).find("\"recipeName\":\"first\""), std::string::npos);
}

// Once the use has ended the library does nothing, registration included, and says why; a new
// configuration takes registrations again.
TEST(PlatformLifetime, RegisteringAfterTheEndIsRefusedWithTheReasonUntilTheNextConfiguration) {
  TestDirectory base;
  const std::string first = (base.path / "first" / "Documents").string();
  PlatformConfig config;
  config.documentsDirectory = first;
  ASSERT_TRUE(configurePlatform(config));
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(officeRecipe(), std::make_shared<Silent>()));
  endPlatformUse();

  KeltoSdkErrorPointer error;
  auto late = std::make_shared<Recipe>(
      "late", FireTrigger::whenEntersGeofences({std::make_shared<CustomGeofence>(kLat, kLon, 150.0, "late")}));
  EXPECT_FALSE(KeltoSdk::registerWithRecipe(late, std::make_shared<Silent>(), &error));
  ASSERT_NE(error.error(), nullptr);
  EXPECT_NE(error.error()->message().find("ended"), std::string::npos) << error.error()->message();
  EXPECT_EQ(eventFilesText(first).find("\"recipeName\":\"late\""), std::string::npos);

  config.documentsDirectory = (base.path / "second" / "Documents").string();
  ASSERT_TRUE(configurePlatform(config));
  KeltoSdkErrorPointer none;
  EXPECT_TRUE(KeltoSdk::registerWithRecipe(late, std::make_shared<Silent>(), &none));
  EXPECT_EQ(none.error(), nullptr);
  endPlatformUse();
}

TEST(PlatformLifetime, AfterANewConfigurationFindRecipeAnswersFromTheNewRegistry) {
  TestDirectory base;
  PlatformConfig config;
  config.documentsDirectory = (base.path / "first" / "Documents").string();
  ASSERT_TRUE(configurePlatform(config));
  auto recipe = officeRecipe();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(recipe, std::make_shared<Silent>()));
  ASSERT_EQ(KeltoSdk::findRecipe("office"), recipe);
  endPlatformUse();

  config.documentsDirectory = (base.path / "second" / "Documents").string();
  ASSERT_TRUE(configurePlatform(config));
  EXPECT_EQ(KeltoSdk::findRecipe("office"), nullptr);
  auto again = officeRecipe();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(again, std::make_shared<Silent>()));
  EXPECT_EQ(KeltoSdk::findRecipe("office"), again);
  endPlatformUse();
}

}  // namespace
}  // namespace kelto
