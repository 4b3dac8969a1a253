#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConditionsScenarioSupport.h"
#include "kelto/Cooldown.h"
#include "kelto/FireTrigger.h"
#include "kelto/Recipe.h"
#include "kelto/TimeWindow.h"

namespace kelto::scenario {
namespace {

constexpr double kHomeLat = 52.52012;
constexpr double kHomeLon = 13.40549;
constexpr double kHomeRadius = 80.0;  // with 2 km: a region of 2080 m

// Leaving home by more than 2 km, followed on significant changes.
class FartherThanHomeScenario : public ScenarioFixture {
 protected:
  bool registerRecipe(const std::string& name, std::shared_ptr<Cooldown> cooldown) {
    auto trigger = FireTrigger::whenExitsPersonalizedPlace(PersonalizedPlaceType::Home, 2.0);
    EXPECT_TRUE(trigger);
    return KeltoSdk::registerWithRecipe(std::make_shared<Recipe>(name, trigger, TimeWindow::allDay(), cooldown),
                                        delegate_);
  }
  void significantChange(PlatformCoordinate at) {
    sim().injectSignificantChanges({positionOf(at, now())});
    settle();
  }
  PlatformCoordinate awayBy(double metres) const { return firstPointAtLeast(kHomeLat, kHomeLon, metres); }

  std::shared_ptr<RecordingDelegate> delegate_ = delegate();
};

TEST_F(FartherThanHomeScenario, AReadingBeyondTheWidenedHomeFiresOnce) {
  storeHome(kHomeLat, kHomeLon, kHomeRadius);
  settle();
  ASSERT_TRUE(registerRecipe("far from home", Cooldown::defaultCooldown()));

  // At the boundary of the widened region, and inside it: nothing.
  significantChange(lastPointWithin(kHomeLat, kHomeLon, kHomeRadius + 2000.0));
  significantChange({kHomeLat, kHomeLon});
  EXPECT_EQ(countOf(EventType::TriggerFired), 0u);
  EXPECT_EQ(delegate_->count(), 0u);

  significantChange(awayBy(2100.0));
  const auto fired = detailsOf(EventType::TriggerFired);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0]["radius"].asString(), "2000.0");
  EXPECT_EQ(fired[0]["source"].asString(), "FartherThanTriggerRunner");
  EXPECT_EQ(countOf(EventType::RecipeFired), 1u);
  ASSERT_EQ(delegate_->count(), 1u);
  const auto call = delegate_->calls()[0];
  EXPECT_TRUE(call.onMainQueue);
  EXPECT_EQ(call.args->recipe()->name(), "far from home");
  EXPECT_EQ(call.args->confidenceLevel(), ConfidenceLevel::Medium);
  ASSERT_EQ(call.args->triggersFired().size(), 1u);
  EXPECT_EQ(call.args->triggersFired()[0]->confidenceLevel(), ConfidenceLevel::Medium);
  // Home reaches the host rounded to three decimals.
  const JsonValue places = placeCoordinates(call.args);
  ASSERT_EQ(places.size(), 1u);
  EXPECT_NEAR(places[0][0].asDouble(), 52.520, 1e-9);
  EXPECT_NEAR(places[0][1].asDouble(), 13.405, 1e-9);

  // The 30-minute cooldown is the only limit: the next reading outside fires nothing.
  significantChange(awayBy(5000.0));
  EXPECT_EQ(delegate_->count(), 1u);
  EXPECT_EQ(countOf(EventType::RecipeFired), 1u);
}

// Without a stored home there is no region to leave; once the service names home, the same
// recipe uses it from the next reading on.
TEST_F(FartherThanHomeScenario, NoHomeFiresNothingUntilHomeIsKnown) {
  ASSERT_TRUE(registerRecipe("far from home", Cooldown::defaultCooldown()));
  significantChange(awayBy(10000.0));
  EXPECT_EQ(countOf(EventType::TriggerFired), 0u);
  EXPECT_EQ(countOf(EventType::RecipeFired), 0u);
  EXPECT_EQ(delegate_->count(), 0u);

  storeHome(kHomeLat, kHomeLon, kHomeRadius);
  significantChange(awayBy(10000.0));
  EXPECT_EQ(countOf(EventType::TriggerFired), 1u);
  EXPECT_EQ(delegate_->count(), 1u);
}

// No edge detection: with a cooldown that never blocks, every reading outside fires.
TEST_F(FartherThanHomeScenario, EveryOutsideReadingFiresWithATestingCooldown) {
  storeHome(kHomeLat, kHomeLon, kHomeRadius);
  ASSERT_TRUE(registerRecipe("far from home", Cooldown::create(1, CooldownTimeUnit::Testing)));
  for (double metres : {2100.0, 3000.0, 2500.0}) significantChange(awayBy(metres));
  EXPECT_EQ(countOf(EventType::TriggerFired), 3u);
  EXPECT_EQ(countOf(EventType::RecipeFired), 3u);
  EXPECT_EQ(delegate_->count(), 3u);
}

}  // namespace
}  // namespace kelto::scenario
