// Leaving a geofence: the places found at the arrival survive a relaunch and fire at the next
// departure; unregistering erases what the recipe persisted.

#include <cstdio>
#include <string>

#include "GeofenceRecipes.h"
#include "platform/UserDefaults.h"
#include "support/ChildProcess.h"

namespace kelto::scenario {
namespace {

using testsupport::ChildProcess;

constexpr const char* kPlacesKey = "brisko:r1:ExitVisitPlaceDataCollector:lastPlacesEntered";
constexpr const char* kFireTimeKey = "brisko:r1:CooldownEnforcer:lastTriggerFireTime";

bool stored(const std::string& key) { return platform::UserDefaults::standard().object(key).has_value(); }

class GeofenceExitScenario : public GeofenceScenario {};

class GeofenceExitRelaunch : public GeofenceScenario {
 protected:
  GeofenceExitRelaunch() : GeofenceScenario(childOptions()) {}
};

TEST_F(GeofenceExitScenario, PlacesEnteredBeforeARelaunchFireAtTheDepartureAfterIt) {
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r1", TransitionType::Exit, minutes(30)), delegate()));
  visitInside();
  EXPECT_EQ(countOf(EventType::TriggerFired), 0u);
  EXPECT_TRUE(stored(kPlacesKey));
  char start[64];
  std::snprintf(start, sizeof start, "%.17g", now() + 3600.0);
  const auto child = ChildProcess::run("GeofenceExitRelaunch.DISABLED_ChildHalfDepartureFiresWithTheStoredPlaces",
                                       {{kDataDirectoryVariable, world().dataDirectory()}, {kStartVariable, start}});
  EXPECT_TRUE(child.passed()) << child.output;
}

TEST_F(GeofenceExitRelaunch, DISABLED_ChildHalfDepartureFiresWithTheStoredPlaces) {
  auto host = delegate();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r1", TransitionType::Exit, minutes(30)), host));
  settle();
  depart(kLat, kLon, now() - 1800.0);
  settle();
  const auto calls = host->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args->confidenceLevel(), ConfidenceLevel::Medium);
  ASSERT_EQ(calls[0].args->triggersFired().size(), 1u);
  ASSERT_EQ(calls[0].args->triggersFired()[0]->places().size(), 1u);
  EXPECT_EQ(calls[0].args->triggersFired()[0]->places()[0]->description(), "g1");
  EXPECT_EQ(countText("event:TriggerFired"), 1u);
  EXPECT_FALSE(stored(kPlacesKey));
  // The cooldown now blocks; even once it has ended a second departure has nothing to report.
  advance(1800.0);
  depart(kLat, kLon, now() - 600.0);
  settle();
  EXPECT_EQ(host->count(), 1u);
}

TEST_F(GeofenceExitScenario, UnregisteringBetweenArrivalAndDepartureErasesWhatTheRecipePersisted) {
  // A first fire leaves a stored fire time; a Testing cooldown keeps the recipe running after it.
  auto host = delegate();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(
      geofenceRecipe("r1", TransitionType::Exit, Cooldown::create(1, CooldownTimeUnit::Testing)), host));
  visitInside();
  depart(kLat, kLon, now() - 600.0);
  ASSERT_EQ(countOf(EventType::RecipeFired), 1u);
  advance(60.0);
  visitInside();
  ASSERT_TRUE(stored(kPlacesKey));
  ASSERT_TRUE(stored(kFireTimeKey));

  ASSERT_TRUE(KeltoSdk::unregister("r1"));
  EXPECT_FALSE(stored(kPlacesKey));
  EXPECT_FALSE(stored(std::string(kPlacesKey) + ":date"));
  EXPECT_FALSE(stored(kFireTimeKey));
  EXPECT_FALSE(stored(std::string(kFireTimeKey) + ":date"));
  depart(kLat, kLon, now() - 600.0);
  settle();
  EXPECT_EQ(host->count(), 1u);
}

}  // namespace
}  // namespace kelto::scenario
