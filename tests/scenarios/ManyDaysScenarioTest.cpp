// Weeks of a commuter's days on virtual time, with the daily uploads on: what the library keeps on
// disk must stay bounded by its own rules, not grow with the days replayed.

#include <gtest/gtest.h>

#include <string>

#include "GeofenceRecipes.h"
#include "ScenarioFixture.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace kelto::scenario {
namespace {

constexpr double kHour = 3600.0;
constexpr double kDay = 24 * kHour;
constexpr double kHomeLatitude = 52.520418;
constexpr double kHomeLongitude = 13.405172;
constexpr double kWorkLatitude = 52.5;
constexpr double kWorkLongitude = 13.45;

ScenarioOptions withUploads() {
  ScenarioOptions options;
  options.start = 1772409600.0 + 6 * kHour;  // 2026-03-02 06:00 UTC, a Monday
  options.uploads = true;
  options.debugNotifications = false;
  // On "wifi" (the loopback is routed), so every daily upload goes ahead.
  options.configure = [](PlatformConfig& config) { config.reachabilityProbeHost = "127.0.0.1"; };
  return options;
}

class ManyDaysScenario : public ScenarioFixture {
 protected:
  ManyDaysScenario() : ScenarioFixture(withUploads()) {}

  std::size_t personalFiles() {
    const std::string directory = platform::Platform::instance().documentsDirectory() + "/personalized_logs";
    const auto entries = platform::FileSystem::contentsOfDirectory(directory);
    std::size_t files = 0;
    if (entries) {
      for (const auto& entry : *entries) files += platform::FileSystem::isDirectory(entry) ? 0 : 1;
    }
    return files;
  }

  // Home until 07:40, work from 08:30 to 17:00, home again from 18:00.
  void commute(Date midnight, Date& homeSince) {
    advanceTo(midnight + 7 * kHour + 40 * 60);
    depart(kHomeLatitude, kHomeLongitude, homeSince);
    advanceTo(midnight + 8 * kHour + 30 * 60);
    const Date atWork = now();
    arrive(kWorkLatitude, kWorkLongitude);
    advanceTo(midnight + 17 * kHour);
    depart(kWorkLatitude, kWorkLongitude, atWork);
    advanceTo(midnight + 18 * kHour);
    homeSince = now();
    arrive(kHomeLatitude, kHomeLongitude);
  }
};

// The visits' files are kept twelve days for the daily upload and then deleted, judged by the
// files' birth on the replay's own clock.
TEST_F(ManyDaysScenario, ThirtyDaysLeaveAtMostThirteenDaysOfPersonalFiles) {
  // A recipe keeps the visits followed (the geofence lies at home).
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("home", TransitionType::Enter, minutes(30)), delegate()));
  const Date firstMidnight = now() - 6 * kHour;
  Date homeSince = now();
  arrive(kHomeLatitude, kHomeLongitude);
  for (int day = 0; day < 30; ++day) {
    SCOPED_TRACE("day " + std::to_string(day));
    commute(firstMidnight + day * kDay, homeSince);
  }
  advanceTo(firstMidnight + 30 * kDay + 12 * kHour);
  EXPECT_GT(personalFiles(), 0u);
  EXPECT_LE(personalFiles(), 13u);
}

}  // namespace
}  // namespace kelto::scenario
