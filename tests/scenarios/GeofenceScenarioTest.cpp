// Custom geofence recipes end to end: registration, an arrival with its pull, the fire, the
// cooldown, and the arrivals that must not fire.

#include <string>
#include <vector>

#include "GeofenceRecipes.h"
#include "recipe/ITriggerInternal.h"
#include "recipe/ModelAccess.h"

namespace kelto::scenario {
namespace {

// Follows one recipe through a whole cycle: registered, arrival, pull, fire, blocked by the
// cooldown, restarted by its alarm, fired again. The steps share one virtual clock and one
// timeline, so each builds on the times and state left by the one before.
TEST_F(GeofenceScenario, AnArrivalInsideTheGeofenceFiresOnceOnTheMainQueueAndTheCooldownRestartsIt) {
  auto recipe = geofenceRecipe("r1", TransitionType::Enter, Cooldown::create(30, CooldownTimeUnit::Minutes));
  auto host = delegate();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(recipe, host));
  settle();

  const auto registered = detailsOf(EventType::RecipeRegistered);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0], recipe->details());
  EXPECT_TRUE(inOrder({"notify:Registered. (r1)", "line:RecipeRunner.start", "line:RecipeRunner.startInternal",
                       "line:EnterVisitPlaceDataCollector.start"}));
  // While waiting, the recipe watches visits alone; positioning starts with the pull that an
  // arrival opens.
  EXPECT_TRUE(visitMonitoringOn());
  EXPECT_FALSE(positioningOn());

  // Taken before the arrival because finishPull() counts its 120 s from this moment.
  const Date arrival = now();
  clearTimeline();
  arrive(kLat, kLon);
  EXPECT_EQ(countOf(EventType::Visit), 1u);
  EXPECT_TRUE(inOrder({"notify:Checking for places around you. (r1)", "event:LocationAccuracyChange"}));
  const auto accuracy = detailsOf(EventType::LocationAccuracyChange);
  ASSERT_FALSE(accuracy.empty());
  EXPECT_EQ(accuracy.back()["new"].asDouble(), -1.0);
  EXPECT_TRUE(positioningOn());

  // Three of four readings lie inside, enough to fire. They end 80 s after the arrival, and still
  // nothing fires until the pull is over.
  pullReadings({true, true, false, true});
  EXPECT_EQ(countOf(EventType::Location), 4u);
  EXPECT_EQ(countOf(EventType::TriggerFired), 0u);
  clearTimeline();
  finishPull(arrival);
  const Date fireTime = now();

  // The order matters: the fire time is saved and the runner stopped before RecipeFired is
  // reported, so the cooldown is already in force by then.
  EXPECT_TRUE(inOrder({"notify:Found 1 matching places around you. (r1)", "event:TriggerFired",
                       "line:CooldownEnforcer.savedTime", "event:CooldownFinished", "line:RecipeRunner.stopInternal",
                       "event:LocationAccuracyChange", "event:RecipeFired"}));
  // The accuracy falls back to the wake locks' once the pull's request is gone.
  for (const auto& entry : timeline()) {
    if (entry.kind == TimelineEntry::Kind::Event && entry.type == EventType::LocationAccuracyChange) {
      EXPECT_EQ(entry.details["new"].asDouble(), 3000.0);
      // Checks the first accuracy change after the pull and leaves later ones alone.
      break;
    }
  }
  const auto fired = detailsOf(EventType::TriggerFired);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0], ModelAccess::toTriggerInternal(*recipe->trigger())->details());
  const auto recipeFired = detailsOf(EventType::RecipeFired);
  ASSERT_EQ(recipeFired.size(), 1u);
  EXPECT_EQ(recipeFired[0]["name"].asString(), "r1");
  EXPECT_EQ(recipeFired[0]["triggerRunner"].asString(), "CustomGeofenceTriggerRunnerEnterExit");
  EXPECT_EQ(recipeFired[0]["recipe"], recipe->details());

  const auto calls = host->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].onMainQueue);
  EXPECT_EQ(calls[0].args->timestamp(), fireTime);
  EXPECT_EQ(calls[0].args->recipe(), recipe);
  EXPECT_EQ(calls[0].args->confidenceLevel(), ConfidenceLevel::Medium);
  ASSERT_EQ(calls[0].args->triggersFired().size(), 1u);
  const auto& places = calls[0].args->triggersFired()[0]->places();
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0]->description(), "g1");
  EXPECT_EQ(calls[0].args->triggersFired()[0]->confidenceLevel(), ConfidenceLevel::Medium);

  // The fire's wake lock keeps positioning on for ten seconds.
  advance(9.5);
  // Still on at 9.5 s and off at 10 s, which pins the lock's length from both sides.
  EXPECT_TRUE(positioningOn());
  advance(0.5);
  EXPECT_FALSE(positioningOn());

  // Blocked by the cooldown: an arrival ten minutes later does nothing.
  advanceTo(fireTime + 600.0);
  clearTimeline();
  arrive(kLat, kLon);
  // The visit itself may still be delivered; what must be absent is the notice that a pull has
  // begun.
  EXPECT_EQ(countText("notify:Checking for places around you. (r1)"), 0u);
  EXPECT_FALSE(positioningOn());

  clearTimeline();
  // 1800 s is the 30-minute cooldown counted from the fire, not from the arrival. The alarm
  // restarts the runner without any new visit.
  advanceTo(fireTime + 1800.0);
  EXPECT_TRUE(
      inOrder({"line:CooldownEnforcer.alarm fired", "event:CooldownFinished", "line:RecipeRunner.startInternal"}));

  const Date second = now();
  arrive(kLat, kLon);
  pullReadings({true, true});
  finishPull(second);
  // The first fire is included: countOf() goes on counting across clearTimeline(), unlike the text
  // searches above.
  EXPECT_EQ(countOf(EventType::RecipeFired), 2u);
  settle();
  EXPECT_EQ(host->count(), 2u);
}

// Pins the two conditions for a fire. The visit must be near enough to open a pull: 999.9 m does,
// 1000 m does not. Then at least half of the readings must lie inside: 2 of 4 fires, 1 of 3 does
// not, and no reading at all never does.
TEST_F(GeofenceScenario, ArrivalsThatDoNotMatchFireNothing) {
  const PlatformCoordinate at1000 = firstPointAtLeast(kLat, kLon, 1000.0);
  const PlatformCoordinate at9999 = firstPointAtLeast(kLat, kLon, 999.9);
  const struct {
    const char* name;
    PlatformCoordinate visit;
    bool departure;
    std::vector<bool> readings;
    bool pulls;
    bool fires;
  } cases[] = {
      {"exactly 1000 m away", at1000, false, {}, false, false},
      {"999.9 m away", at9999, false, {}, true, false},
      {"1 of 3 readings inside", {kLat, kLon}, false, {true, false, false}, true, false},
      {"no reading", {kLat, kLon}, false, {}, true, false},
      {"a departure", {kLat, kLon}, true, {}, false, false},
      {"2 of 4 readings inside", {kLat, kLon}, false, {true, false, true, false}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto recipe = geofenceRecipe("r1", TransitionType::Enter, Cooldown::create(30, CooldownTimeUnit::Minutes));
    auto host = delegate();
    ASSERT_TRUE(KeltoSdk::registerWithRecipe(recipe, host));
    settle();
    // Event counts run on from case to case, so the earlier total is subtracted. The delegate is
    // new each time and needs no such correction.
    const std::size_t firedBefore = countOf(EventType::TriggerFired);
    const Date start = now();
    if (c.departure) {
      depart(c.visit.latitude, c.visit.longitude, start - 600.0);
    } else {
      arrive(c.visit.latitude, c.visit.longitude);
    }
    EXPECT_EQ(positioningOn(), c.pulls);
    pullReadings(c.readings);
    // Runs for cases without a pull too, so a late fire would have had the same 120 s to appear.
    finishPull(start);
    settle();
    EXPECT_EQ(countOf(EventType::TriggerFired) - firedBefore, c.fires ? 1u : 0u);
    EXPECT_EQ(host->count(), c.fires ? 1u : 0u);
    // Frees the name "r1" for the next case, which registers it again.
    ASSERT_TRUE(KeltoSdk::unregister("r1"));
    advance(60.0);
  }
}

TEST_F(GeofenceScenario, AGeofenceLargerThanOneKilometreFiresForAVisitInsideIt) {
  // The visit lies 1.5 km from the centre of a 2 km geofence.
  auto recipe = geofenceRecipe("r1", TransitionType::Enter, Cooldown::create(30, CooldownTimeUnit::Minutes), 2000.0);
  auto host = delegate();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(recipe, host));
  // 1500 m is beyond the 1000 m at which a 100 m geofence is ignored, yet inside this one's 2000 m
  // radius, so the pull must start.
  const PlatformCoordinate visit = firstPointAtLeast(kLat, kLon, 1500.0);
  const Date start = now();
  arrive(visit.latitude, visit.longitude);
  EXPECT_TRUE(positioningOn());
  advance(30.0);
  // Sent directly because pullReadings() reports the centre or a point 300 m from it, not the
  // visit's own position. One reading inside out of one is enough.
  reading(visit.latitude, visit.longitude);
  finishPull(start);
  settle();
  EXPECT_EQ(host->count(), 1u);
}

}  // namespace
}  // namespace kelto::scenario
