#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kelto/ActivityType.h"
#include "kelto/ConfidenceLevel.h"
#include "kelto/Cooldown.h"
#include "kelto/CustomGeofence.h"
#include "kelto/FireTrigger.h"
#include "kelto/KeltoSdkTestUtility.h"
#include "kelto/PersonalizedPlace.h"
#include "kelto/PlatformConfig.h"
#include "kelto/PoiPlace.h"
#include "kelto/PoiType.h"
#include "kelto/Recipe.h"
#include "kelto/TimeWindow.h"
#include "kelto/TransitionType.h"
#include "kelto/UsersActivity.h"
#include "kelto/UsersLocation.h"
#include "kelto/Version.h"
#include "support/ChildProcess.h"

using namespace kelto;
using testsupport::ChildProcess;

namespace {

constexpr const char* kRootVar = "KELTO_TEST_BEFORE_CONFIGURING_ROOT";

// Every path under the directory, for the failure message; nothing when it does not exist.
std::vector<std::string> entriesUnder(const std::filesystem::path& directory) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    found.push_back(it->path().string());
  }
  return found;
}

}  // namespace

// A host may build its recipes before it configures the library: the builders' refusals, the
// version and the enum texts leave the platform free and write nothing under the default data
// directory. Only a fresh process shows it, since the first use fixes the platform for good.
TEST(BeforeConfiguring, RefusedBuildersTheVersionAndEnumTextsLeaveThePlatformFreeAndWriteNothing) {
  const auto root = std::filesystem::temp_directory_path() / ("kelto-before-configuring-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  struct Removal {
    std::filesystem::path path;
    ~Removal() { std::filesystem::remove_all(path); }
  } removal{root};

  const auto child = ChildProcess::run(
      "BeforeConfiguring.DISABLED_ChildHalfBuildsThenConfigures",
      {{kRootVar, root.string()}, {"HOME", (root / "home").string()}, {"XDG_DATA_HOME", (root / "data").string()}});
  EXPECT_TRUE(child.passed()) << child.output;
  EXPECT_EQ(entriesUnder(root / "home"), std::vector<std::string>{});
  EXPECT_EQ(entriesUnder(root / "data"), std::vector<std::string>{});
}

TEST(BeforeConfiguring, DISABLED_ChildHalfBuildsThenConfigures) {
  const auto root = ChildProcess::environmentValue(kRootVar);
  if (!root) GTEST_SKIP() << "runs as a child process only";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto fence = [](double latitude, double radius) {
    return FireTrigger::Geofences{std::make_shared<CustomGeofence>(latitude, 13.4, radius, "f")};
  };
  const FireTrigger::Conditions missingCondition = {nullptr};
  using Build = std::function<bool(KeltoSdkErrorPointer*)>;  // true: the builder answered nothing
  struct Case {
    const char* name;
    Build build;
  };
  const std::vector<Case> refusals = {
      {"cooldown count", [](auto* e) { return !Cooldown::create(0, CooldownTimeUnit::Hours, e); }},
      {"cooldown unit", [](auto* e) { return !Cooldown::create(5, static_cast<CooldownTimeUnit>(7), e); }},
      {"cooldown minutes", [](auto* e) { return !Cooldown::create(4, CooldownTimeUnit::Minutes, e); }},
      {"window start", [](auto* e) { return !TimeWindow::create(24, 3, e); }},
      {"window end", [](auto* e) { return !TimeWindow::create(3, 24, e); }},
      {"no geofences", [](auto* e) { return !FireTrigger::whenEntersGeofences({}, {}, e); }},
      {"a missing geofence", [](auto* e) { return !FireTrigger::whenEntersGeofences({nullptr}, {}, e); }},
      {"a small geofence", [&](auto* e) { return !FireTrigger::whenEntersGeofences(fence(52.5, 5.0), {}, e); }},
      {"a geofence off the earth", [&](auto* e) { return !FireTrigger::whenEntersGeofences(fence(nan, 50.0), {}, e); }},
      {"a geofence exit too close",
       [&](auto* e) { return !FireTrigger::whenExitsGeofences(fence(52.5, 50.0), 0.5, {}, e); }},
      {"a geofence exit without metres",
       [&](auto* e) { return !FireTrigger::whenExitsGeofences(fence(52.5, 50.0), 1e308, {}, e); }},
      {"a home exit without metres",
       [](auto* e) { return !FireTrigger::whenExitsPersonalizedPlace(PersonalizedPlaceType::Home, 1e308, {}, e); }},
      {"a missing condition",
       [&](auto* e) {
         return !FireTrigger::whenEntersPersonalizedPlace(PersonalizedPlaceType::Home, missingCondition, e);
       }},
      {"a point of interest with a missing condition",
       [&](auto* e) { return !FireTrigger::whenExitsPoi(PoiType::Cafe, missingCondition, e); }},
      {"farther than home without metres",
       [](auto* e) { return !UsersLocation::isFartherThanPersonalizedPlace(PersonalizedPlaceType::Home, 1e308, e); }},
      {"farther than geofences off the earth",
       [&](auto* e) { return !UsersLocation::isFartherThanGeofences(fence(91.0, 50.0), 2.0, e); }},
      {"validating a geofence off the earth",
       [&](auto* e) { return !CustomGeofence::validateGeofences(fence(nan, 50.0), e); }},
      {"firing a recipe never registered",
       [](auto* e) {
         return !KeltoSdkTestUtility::fireTrigger(
             "absent", ConfidenceLevel::High,
             {std::make_shared<PersonalizedPlace>(52.5, 13.4, 50.0, PersonalizedPlaceType::Home)}, e);
       }},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    KeltoSdkErrorPointer error;
    EXPECT_TRUE(c.build(&error));
    EXPECT_NE(error.error(), nullptr);
  }
  // What a host builds and reads around its refusals.
  EXPECT_NE(UsersActivity::arrivedBy(ActivityType::Walking), nullptr);
  EXPECT_NE(UsersActivity::departedBy(ActivityType::Cycling), nullptr);
  auto recipe = std::make_shared<Recipe>("r", FireTrigger::whenEntersPoi(PoiType::Bar));
  EXPECT_TRUE(recipe->details().isObject());
  EXPECT_FALSE(version().empty());
  EXPECT_EQ(description(PoiType::Cafe) + description(ActivityType::Walking) + description(TransitionType::Exit) +
                description(ConfidenceLevel::High) + description(PersonalizedPlaceType::Work),
            "CafeWalkingExitHighWork");
  EXPECT_FALSE(PoiPlace(52.5, 13.4, 40.0, "bar", "1", PoiType::Bar).description().empty());

  PlatformConfig config;
  config.documentsDirectory = *root + "/configured/Documents";
  KeltoSdkErrorPointer refused;
  EXPECT_TRUE(configurePlatform(std::move(config), &refused))
      << (refused.error() ? refused.error()->message() : std::string("no message"));
}
