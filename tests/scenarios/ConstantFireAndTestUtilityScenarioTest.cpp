/*
 * Exercises two ways a delegate gets called: by readings, through a trigger that fires on every
 * one, and by hand, through KeltoSdkTestUtility::fireTrigger. The tests register recipes with
 * KeltoSdk, then drive virtual time and positions with the fixture's helpers or call the utility
 * directly. Results are read from the recording delegate, the event counts and the diagnostic
 * timeline. Firing by hand is checked as a shortcut that reaches the delegate while leaving events
 * and cooldown untouched. Where a check relies on queued work, settle() has to run first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConditionsScenarioSupport.h"
#include "engine/RecipeRunner.h"
#include "engine/TriggerConstantlyTrigger.h"
#include "foundation/SdkAppContext.h"
#include "kelto/Cooldown.h"
#include "kelto/CustomGeofence.h"
#include "kelto/FireTrigger.h"
#include "kelto/KeltoSdkTestUtility.h"
#include "kelto/Recipe.h"
#include "kelto/TimeWindow.h"
#include "kelto/Trigger.h"
#include "recipe/ModelAccess.h"
#include "runtime/KeltoSdkAccess.h"
#include "runtime/KeltoSdkInternal.h"

namespace kelto::scenario {
namespace {

// Five decimals on purpose: rounding to three gives 52.520 and 13.405, which differ from the
// stored values by far more than the 1e-9 tolerance used below.
constexpr double kHomeLat = 52.52012;
constexpr double kHomeLon = 13.40549;

class ConstantFireScenario : public ScenarioFixture {};

// Every best-accuracy reading fires; the cooldown alone limits the recipe.
TEST_F(ConstantFireScenario, EveryReadingFiresUpToTheCooldown) {
  // Builds a new trigger on each call, so the two recipes do not share one object.
  auto constantly = [] { return ModelAccess::makeTrigger(std::make_shared<TriggerConstantlyTrigger>()); };
  auto testing = delegate();
  auto halfHour = delegate();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(std::make_shared<Recipe>("testing", constantly(), TimeWindow::allDay(),
                                                                    Cooldown::create(1, CooldownTimeUnit::Testing)),
                                           testing));
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(
      std::make_shared<Recipe>("half hour", constantly(), TimeWindow::allDay(), Cooldown::defaultCooldown()),
      halfHour));
  // Registration alone turns positioning on here; no arrival has to come first.
  EXPECT_TRUE(positioningOn());
  // Readings come at 0, 60 and 120 s. That is long enough apart for the Testing cooldown to let
  // all three through, and well inside the half hour that blocks the second and third for the
  // other recipe.
  for (int i = 0; i < 3; ++i) {
    reading(48.0 + 0.01 * i, 2.0);
    advance(60.0);
  }
  EXPECT_EQ(testing->count(), 3u);
  EXPECT_EQ(halfHour->count(), 1u);
  // Three fires of one recipe plus one of the other.
  EXPECT_EQ(countOf(EventType::RecipeFired), 4u);
  EXPECT_EQ(countOf(EventType::TriggerFired), 0u);
  for (const auto& call : testing->calls()) {
    EXPECT_EQ(call.args->confidenceLevel(), ConfidenceLevel::Medium);
    ASSERT_EQ(call.args->triggersFired().size(), 1u);
    // This trigger has no place to report, so a delegate serving such a recipe must not index
    // places()[0].
    EXPECT_TRUE(call.args->triggersFired()[0]->places().empty());
  }
}

class TestUtilityScenario : public ScenarioFixture {
 protected:
  // Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and cannot be used in a
  // method that returns one. The recipe is handed back so that a test can compare it by pointer
  // with the one in the fired arguments.
  std::shared_ptr<Recipe> registerRecipe(const std::string& name, std::shared_ptr<TimeWindow> window,
                                         const std::shared_ptr<RecordingDelegate>& delegate) {
    auto trigger = FireTrigger::whenExitsPersonalizedPlace(PersonalizedPlaceType::Home, 2.0);
    auto recipe = std::make_shared<Recipe>(name, trigger, std::move(window), Cooldown::defaultCooldown());
    EXPECT_TRUE(KeltoSdk::registerWithRecipe(recipe, delegate));
    return recipe;
  }
  // Every call makes a new geofence. A test that compares by identity has to keep one, as
  // somePlace()[0] does below.
  std::vector<std::shared_ptr<Place>> somePlace() const {
    return {std::make_shared<CustomGeofence>(48.0, 2.0, 100.0, "somewhere")};
  }
};

TEST_F(TestUtilityScenario, RefusalsCarryTheirMessages) {
  // The local hides the fixture's method of the same name, even inside its own initializer, hence
  // this->.
  auto delegate = this->delegate();
  registerRecipe("registered", TimeWindow::allDay(), delegate);
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::shared_ptr<Place>> places;
    std::string message;
  };
  // The second case breaks both rules at once and shows the order of the checks: the name is
  // looked up before the places are counted. In the last case a list holding just a null counts as
  // empty.
  const std::vector<Case> cases = {
      {"an unknown name", "unknown", somePlace(), "Recipe was not found"},
      {"an unknown name is looked up first", "unknown", {}, "Recipe was not found"},
      {"no place", "registered", {}, "At least one place must be given"},
      {"only a missing place", "registered", {nullptr}, "At least one place must be given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new holder for each case, so a message left by the previous refusal cannot satisfy the
    // check.
    KeltoSdkErrorPointer error;
    EXPECT_FALSE(KeltoSdkTestUtility::fireTrigger(c.name, ConfidenceLevel::High, c.places, &error));
    ASSERT_TRUE(error.error());
    EXPECT_EQ(error.error()->message(), c.message);
    EXPECT_FALSE(KeltoSdkTestUtility::fireTrigger(c.name, ConfidenceLevel::High, c.places));  // no holder: no crash
  }
  EXPECT_EQ(delegate->count(), 0u);
  // The raw values are the messages themselves and match exactly: a lower-case first letter
  // already gives nullopt.
  EXPECT_EQ(keltoSdkTestUtilityErrorTypeFromRawValue("Recipe was not found"),
            KeltoSdkTestUtilityErrorType::RecipeNotFound);
  EXPECT_EQ(keltoSdkTestUtilityErrorTypeFromRawValue("At least one place must be given"),
            KeltoSdkTestUtilityErrorType::NoPlacesGiven);
  EXPECT_EQ(keltoSdkTestUtilityErrorTypeFromRawValue("recipe was not found"), std::nullopt);
}

// The delegate is called on the caller's thread before fireTrigger returns, outside the recipe's
// window and whatever its cooldown, with the given places (home rounded) and confidence level,
// stamped by the system clock.
TEST_F(TestUtilityScenario, FiresSynchronouslyOnTheCallersThread) {
  storeHome(kHomeLat, kHomeLon, 80.0);
  settle();
  // The context's clock is pinned to 1000.0, so the comparison with now() further down tells which
  // clock stamped the firing.
  SdkAppContext::setGetCurrentDate([] { return 1000.0; });
  auto delegate = this->delegate();
  // 08:00 UTC lies outside 10-12.
  auto recipe = registerRecipe("by hand", TimeWindow::create(10, 12), delegate);
  auto home = PersonalizedPlacesRepository().getPlaces(PersonalizedPlaceType::Home);
  ASSERT_EQ(home.size(), 1u);
  const auto geofence = somePlace()[0];

  std::thread::id calledOn;
  // Must be set before the thread starts, since the delegate runs on that thread. The captured
  // locals need no lock: they are read after join().
  delegate->onCall = [&](const std::shared_ptr<RecipeFiredArgs>&) { calledOn = std::this_thread::get_id(); };
  bool answered = false;
  std::size_t callsWhenAnswered = 0;
  std::thread::id caller;
  std::thread host([&] {
    caller = std::this_thread::get_id();
    answered = KeltoSdkTestUtility::fireTrigger("by hand", ConfidenceLevel::Low, {home[0], geofence});
    // Counted right after the return and before any settle(). A delegate call that was merely
    // queued would still show as 0 here.
    callsWhenAnswered = delegate->count();
  });
  host.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(callsWhenAnswered, 1u);
  EXPECT_EQ(calledOn, caller);

  const auto args = delegate->calls()[0].args;
  EXPECT_EQ(args->recipe(), recipe);
  EXPECT_EQ(args->timestamp(), now());
  EXPECT_EQ(args->confidenceLevel(), ConfidenceLevel::Low);
  ASSERT_EQ(args->triggersFired().size(), 1u);
  EXPECT_EQ(args->triggersFired()[0]->confidenceLevel(), ConfidenceLevel::Low);
  EXPECT_EQ(args->triggersFired()[0]->timestamp(), now());
  const JsonValue places = placeCoordinates(args);
  ASSERT_EQ(places.size(), 2u);
  // The first index is the place, the second is 0 for latitude and 1 for longitude.
  EXPECT_NEAR(places[0][0].asDouble(), 52.520, 1e-9);
  EXPECT_NEAR(places[0][1].asDouble(), 13.405, 1e-9);
  EXPECT_EQ(args->triggersFired()[0]->places()[1], geofence);  // anything but home unchanged

  // Nothing of a real firing happened, so the cooldown does not block the next one by hand.
  settle();
  // Both counts follow settle(), so an event still waiting in a queue would have been seen.
  EXPECT_EQ(countOf(EventType::RecipeFired), 0u);
  EXPECT_EQ(countOf(EventType::TriggerFired), 0u);
  EXPECT_TRUE(KeltoSdkTestUtility::fireTrigger("by hand", ConfidenceLevel::High, somePlace()));
  EXPECT_EQ(delegate->count(), 2u);
}

// A firing by hand starts no cooldown: a real firing right after it still reaches the delegate.
TEST_F(TestUtilityScenario, ARealFiringRightAfterIsNotBlocked) {
  storeHome(kHomeLat, kHomeLon, 80.0);
  auto delegate = this->delegate();
  registerRecipe("both ways", TimeWindow::allDay(), delegate);
  // No time is advanced between this call and the real firing, so a cooldown started here would
  // block the second one.
  ASSERT_TRUE(KeltoSdkTestUtility::fireTrigger("both ways", ConfidenceLevel::High, somePlace()));
  // The trigger's region is the 80 m home widened by 2 km, 2080 m in all, so a reading 5000 m away
  // is clearly outside.
  sim().injectSignificantChanges({positionOf(firstPointAtLeast(kHomeLat, kHomeLon, 5000.0), now())});
  settle();
  ASSERT_EQ(delegate->count(), 2u);
  // The calls differ in their route: by hand on the test's own thread, for real through the main
  // queue. Just the real one leaves a RecipeFired event.
  EXPECT_FALSE(delegate->calls()[0].onMainQueue);
  EXPECT_TRUE(delegate->calls()[1].onMainQueue);
  EXPECT_EQ(countOf(EventType::RecipeFired), 1u);
}

// A missing entry among the places is no place: the others reach the delegate, with one line.
TEST_F(TestUtilityScenario, AMissingPlaceIsDroppedWithALine) {
  auto delegate = this->delegate();
  registerRecipe("with a gap", TimeWindow::allDay(), delegate);
  // Drops what registration wrote, so the lines collected below come from the firing.
  clearTimeline();
  const auto geofence = somePlace()[0];
  ASSERT_TRUE(KeltoSdkTestUtility::fireTrigger("with a gap", ConfidenceLevel::High, {nullptr, geofence, nullptr}));
  ASSERT_EQ(delegate->count(), 1u);
  const auto& fired = delegate->calls()[0].args->triggersFired();
  ASSERT_EQ(fired.size(), 1u);
  // Comparing shared pointers checks identity: the delegate gets the very object passed in, not a
  // copy.
  EXPECT_EQ(fired[0]->places(), (std::vector<std::shared_ptr<Place>>{geofence}));
  settle();
  std::vector<std::string> lines;
  for (const auto& entry : timeline()) {
    if (entry.kind == TimelineEntry::Kind::Diagnostic && entry.type == EventType::Error) {
      lines.push_back(entry.text + " : " + entry.message);
    }
  }
  // Both nulls, before and after the geofence, are summed up in a single line.
  EXPECT_EQ(lines, (std::vector<std::string>{"KeltoSdkTestUtility.fireTrigger : dropped 2 missing place(s)"}));
}

// A runner that has been stopped holds no delegate: refused with an error line, nothing stored.
TEST_F(TestUtilityScenario, AStoppedRunnerIsRefused) {
  auto delegate = this->delegate();
  registerRecipe("stopped", TimeWindow::allDay(), delegate);
  // Fetched before unregistering, because afterwards the name no longer leads to it. The shared
  // pointer keeps the stopped runner alive for the call below.
  const std::shared_ptr<RecipeRunner> runner = KeltoSdkInternal::findRecipeRunner("stopped");
  ASSERT_TRUE(runner);
  ASSERT_TRUE(KeltoSdk::unregister("stopped"));
  clearTimeline();

  KeltoSdkErrorPointer error;
  // The lookup is a parameter here, so the test can hand over the stopped runner, which the
  // registry would no longer return.
  EXPECT_FALSE(KeltoSdkAccess::fireTrigger([runner](const std::string&) { return runner; }, "stopped",
                                           ConfidenceLevel::High, somePlace(), &error));
  // This refusal fills no error; the caller sees just false, and the reason goes to the diagnostic
  // line checked below.
  EXPECT_FALSE(error.error());
  settle();
  std::vector<std::string> lines;
  for (const auto& entry : timeline()) {
    if (entry.kind == TimelineEntry::Kind::Diagnostic && entry.type == EventType::Error) {
      lines.push_back(entry.text + " : " + entry.message);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "KeltoSdkTestUtility.fireTrigger : delegate was not on runner, should be impossible."}));
  // Through the registry the recipe is simply gone.
  EXPECT_FALSE(KeltoSdkTestUtility::fireTrigger("stopped", ConfidenceLevel::High, somePlace(), &error));
  // The holder was still empty after the first refusal, so this message comes from the lookup
  // through the registry.
  ASSERT_TRUE(error.error());
  EXPECT_EQ(error.error()->message(), "Recipe was not found");
  EXPECT_EQ(delegate->count(), 0u);
}

}  // namespace
}  // namespace kelto::scenario
