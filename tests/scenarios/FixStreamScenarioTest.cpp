// A host with its own position source: fixes pushed into the fix-stream platform, with their own
// dates on the scenario's virtual time (as a replay plays a recorded track), fire geofence recipes
// through the public API with no sensing code of the host's.

#include <memory>

#include "GeofenceRecipes.h"
#include "kelto/FixStreamLocationPlatform.h"
#include "support/FixTracks.h"

namespace kelto::scenario {
namespace {

std::shared_ptr<FixStreamLocationPlatform>& positions() {
  static auto* platform = new std::shared_ptr<FixStreamLocationPlatform>(FixStreamLocationPlatform::create());
  return *platform;
}

ScenarioOptions withPositions() {
  ScenarioOptions options;
  options.configure = [](PlatformConfig& config) { config.locationPlatform = positions(); };
  return options;
}

class FixStreamScenario : public GeofenceScenario {
 protected:
  FixStreamScenario() : GeofenceScenario(withPositions()) {}

  // Each fix pushed at its own date, everything settled after it.
  void play(const testing::TrackBuilder& track) {
    for (const auto& fix : track.fixes()) {
      advanceTo(fix.timestamp);
      ASSERT_TRUE(positions()->pushFix(fix));
      settle();
    }
  }
  // A drive into the geofence from 2 km west, ten minutes inside, a drive out.
  testing::TrackBuilder visit(Date start) {
    testing::TrackBuilder track(testing::TrackBuilder::offset({kLat, kLon}, -2000, 0), start);
    track.move(2000, 0, 14, 5).stay(600, 10, 15, 20).move(3000, 0, 14, 5);
    return track;
  }
};

TEST_F(FixStreamScenario, PushedFixesFireAGeofenceRecipesEnterAndExit) {
  auto enter = delegate(), exit = delegate();
  const auto testing = Cooldown::create(1, CooldownTimeUnit::Testing);
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("enter", TransitionType::Enter, testing), enter));
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("exit", TransitionType::Exit, testing), exit));
  settle();
  play(visit(now() + 10));
  ASSERT_EQ(enter->count(), 1u);
  ASSERT_EQ(exit->count(), 1u);
  EXPECT_EQ(enter->calls()[0].args->triggersFired()[0]->places()[0]->description(), "g1");
  EXPECT_EQ(exit->calls()[0].args->triggersFired()[0]->places()[0]->description(), "g1");
  EXPECT_EQ(countOf(EventType::Visit), 2u);
  EXPECT_EQ(countOf(EventType::LocationNotAuthorized), 0u);
}

TEST_F(FixStreamScenario, ASourceThatCannotRunIsNotAuthorisedUntilItCan) {
  positions()->setSourceCanRun(false, "no receiver attached");
  auto enter = delegate();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(
      geofenceRecipe("enter", TransitionType::Enter, Cooldown::create(1, CooldownTimeUnit::Testing)), enter));
  settle();
  EXPECT_GE(countOf(EventType::LocationNotAuthorized), 1u);
  play(visit(now() + 10));
  EXPECT_EQ(countOf(EventType::Visit), 0u);
  EXPECT_EQ(enter->count(), 0u);

  // The change reaches the managers, which start monitoring; the next stay fires.
  positions()->setSourceCanRun(true);
  settle();
  play(visit(now() + 10));
  EXPECT_EQ(countOf(EventType::Visit), 2u);
  EXPECT_EQ(enter->count(), 1u);
}

}  // namespace
}  // namespace kelto::scenario
