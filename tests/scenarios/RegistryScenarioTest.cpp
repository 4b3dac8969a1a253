// The facade's registry: several recipes, the last one leaving, replacement under one name,
// unregistering everything, and the calls it refuses or runs inline.

#include <cstdint>
#include <string>
#include <vector>

#include "GeofenceRecipes.h"
#include "recipe/CustomGeofenceTrigger.h"
#include "recipe/ModelAccess.h"
#include "foundation/OperationDispatcher.h"
#include "platform/UserDefaults.h"
#include "support/LogText.h"

namespace kelto::scenario {
namespace {

class RegistryScenario : public GeofenceScenario {
 protected:
  // Reads the Error records back from the event files, oldest first, and keeps the tags of those
  // whose source is "KeltoApiInternal". Errors from other sources are left out, so the tests can
  // compare the whole list.
  std::vector<std::string> apiErrors() {
    std::vector<std::string> out;
    for (const auto& e : detailsOf(EventType::Error)) {
      if (e["source"].asString() == "KeltoApiInternal") out.push_back(e["tag"].asString());
    }
    return out;
  }
};

TEST_F(RegistryScenario, OnlyTheLastRecipeLeavingStopsTheSensingAndReportsWhatStillRan) {
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r1", TransitionType::Enter, minutes(30)), delegate()));
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r2", TransitionType::Enter, minutes(30)), delegate()));
  visitInside();  // both fire; the fires' wake locks hold positioning for ten seconds
  ASSERT_EQ(countOf(EventType::RecipeFired), 2u);

  // r2 is still registered here, so this unregister must neither stop positioning nor record an
  // error.
  ASSERT_TRUE(KeltoSdk::unregister("r1"));
  settle();
  EXPECT_TRUE(apiErrors().empty());
  EXPECT_TRUE(positioningOn());

  // This empties the registry while the wake locks still hold positioning, so the check records
  // "locationStillRunning" and then positioning goes off. Letting ten seconds pass before this
  // call would release the locks and leave nothing to report.
  ASSERT_TRUE(KeltoSdk::unregister("r2"));
  settle();
  EXPECT_EQ(apiErrors(), std::vector<std::string>{"locationStillRunning"});
  EXPECT_FALSE(positioningOn());
  EXPECT_FALSE(visitMonitoringOn());
  const auto unregistered = detailsOf(EventType::RecipeUnregistered);
  ASSERT_EQ(unregistered.size(), 2u);
  // Records come back in session_event_id order, so index 1 is the second unregister.
  EXPECT_EQ(unregistered[1]["recipeName"].asString(), "r2");

  // An unknown name: true, recorded, and the empty-registry check runs again (nothing runs now).
  EXPECT_TRUE(KeltoSdk::unregister("R2"));
  settle();
  EXPECT_EQ(countOf(EventType::RecipeUnregistered), 3u);
  EXPECT_EQ(apiErrors().size(), 1u);
}

TEST_F(RegistryScenario, ReRegisteringReplacesTheRunnerAndKeepsTheCooldown) {
  auto first = delegate();
  auto second = delegate();
  auto third = delegate();
  auto replaced = geofenceRecipe("r1", TransitionType::Enter, minutes(30));
  auto replacement = geofenceRecipe("r1", TransitionType::Enter, minutes(30));
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(replaced, first));
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(replacement, second));
  // Both recipes have the same content, so only this pointer comparison tells which object the
  // registry holds.
  EXPECT_EQ(KeltoSdk::findRecipe("r1"), replacement);
  visitInside();
  EXPECT_EQ(first->count(), 0u);
  EXPECT_EQ(second->count(), 1u);
  // One event for one visit shows that the replaced runner no longer reacts. If it still did, a
  // second TriggerFired would appear even though its delegate stayed silent.
  EXPECT_EQ(countOf(EventType::TriggerFired), 1u);

  // Replacing a recipe in its cooldown: the new runner restores the fire time and stays blocked.
  clearTimeline();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r1", TransitionType::Enter, minutes(30)), third));
  settle();
  // The journal was cleared just before, so both counts cover the third registration alone: the
  // fire time is read back once and the runner does not start.
  EXPECT_EQ(countText("line:CooldownEnforcer.restoredTime"), 1u);
  EXPECT_EQ(countText("line:RecipeRunner.startInternal"), 0u);
  // 600 seconds is well inside the 1800-second cooldown, so the second visit must not fire.
  advance(600.0);
  visitInside();
  // The sum covers both delegates: the 1 is the fire from the first visit, and a further fire
  // would raise it whichever delegate received it.
  EXPECT_EQ(second->count() + third->count(), 1u);
}

TEST_F(RegistryScenario, ReRegisteringKeepsThePersistedStateInOneCommitSoACrashCannotLoseIt) {
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r1", TransitionType::Enter, minutes(30)), delegate()));
  visitInside();
  ASSERT_EQ(countOf(EventType::RecipeFired), 1u);
  platform::UserDefaults& store = platform::UserDefaults::standard();
  // The fire time is stored under a key that contains the recipe name, with a companion value
  // under the same key plus ":date". Both must survive the new registration.
  const std::string key = "brisko:r1:CooldownEnforcer:lastTriggerFireTime";
  const auto fireTime = store.object(key);
  const auto savedAt = store.object(key + ":date");
  // Without this check the comparisons at the end would also pass if both values were missing
  // before and after.
  ASSERT_TRUE(fireTime && savedAt);
  // The baseline is taken after the first registration and the visit, so the difference below
  // counts only the commits of the second registration.
  const std::uint64_t commits = store.commitCount();
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r1", TransitionType::Enter, minutes(30)), delegate()));
  settle();
  // The erase and the rewrite are one transaction: another process, or this one after a crash,
  // sees the values before or after it, never without them.
  EXPECT_EQ(store.commitCount() - commits, 1u);
  EXPECT_EQ(store.object(key), fireTime);
  EXPECT_EQ(store.object(key + ":date"), savedAt);
}

TEST_F(RegistryScenario, UnregisterAllThenFindOnTheSameThreadFindsNothing) {
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r1", TransitionType::Enter, minutes(30)), delegate()));
  ASSERT_TRUE(KeltoSdk::registerWithRecipe(geofenceRecipe("r2", TransitionType::Enter, minutes(30)), delegate()));
  // There is deliberately no settle() before the lookups: a find that follows on the same thread
  // must already see the empty registry.
  KeltoSdk::unregisterAllTriggers();
  EXPECT_EQ(KeltoSdk::findRecipe("r1"), nullptr);
  EXPECT_EQ(KeltoSdk::findRecipe("r2"), nullptr);
  settle();
  EXPECT_FALSE(visitMonitoringOn());
  // Unlike unregister(), which records one RecipeUnregistered per call, unregistering everything
  // records none.
  EXPECT_EQ(countOf(EventType::RecipeUnregistered), 0u);
}

TEST_F(RegistryScenario, ARecipeWithoutARunnerStaysRegisteredAndNullArgumentsAreRefused) {
  auto trigger = ModelAccess::makeTrigger(std::make_shared<CustomGeofenceTrigger>(
      std::vector<std::shared_ptr<CustomGeofence>>{std::make_shared<CustomGeofence>(kLat, kLon, 100.0, "g1")},
      TransitionType::Enter, 5000.0));
  auto recipe = std::make_shared<Recipe>("r1", trigger, TimeWindow::allDay(), minutes(30));
  auto errorPtr = KeltoSdkErrorPointer::create();
  // The result is false although the recipe does get registered, and the error pointer stays
  // empty. The return value alone therefore does not tell a caller whether the name is now taken.
  EXPECT_FALSE(KeltoSdk::registerWithRecipe(recipe, delegate(), errorPtr.get()));
  EXPECT_EQ(errorPtr->error(), nullptr);
  settle();
  EXPECT_EQ(countOf(EventType::RecipeRegistered), 1u);
  EXPECT_EQ(KeltoSdk::findRecipe("r1"), recipe);
  // Names are matched by exact case: "R1" finds nothing while "r1" is registered.
  EXPECT_EQ(KeltoSdk::findRecipe("R1"), nullptr);
  // The name has to be free before the refused calls, so that the last lookup can show that they
  // stored nothing.
  EXPECT_TRUE(KeltoSdk::unregister("r1"));

  EXPECT_FALSE(KeltoSdk::registerWithRecipe(nullptr, delegate()));
  EXPECT_FALSE(KeltoSdk::registerWithRecipe(recipe, nullptr));
  EXPECT_EQ(KeltoSdk::findRecipe("r1"), nullptr);
}

TEST_F(RegistryScenario, ARecipeNameThatIsNotUtf8IsRefusedSoNoneOfItsRecordsIsLost) {
  const struct {
    const char* name;
    std::string recipeName;
    bool registered;
  } cases[] = {
      {"Latin-1 byte", "caf\xe9", false},
      {"cut sequence", "r\xe2\x82", false},
      {"surrogate", "r\xed\xa0\x80", false},
      {"UTF-8 accents", "caf\xc3\xa9", true},
  };
  std::size_t refused = 0;
  std::size_t registered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto errorPtr = KeltoSdkErrorPointer::create();
    auto recipe = geofenceRecipe(c.recipeName, TransitionType::Enter, minutes(30));
    EXPECT_EQ(KeltoSdk::registerWithRecipe(recipe, delegate(), errorPtr.get()), c.registered);
    settle();
    refused += c.registered ? 0 : 1;
    registered += c.registered ? 1 : 0;
    if (c.registered) {
      EXPECT_EQ(errorPtr->error(), nullptr);
      EXPECT_EQ(KeltoSdk::findRecipe(c.recipeName), recipe);
    } else {
      ASSERT_NE(errorPtr->error(), nullptr);
      EXPECT_EQ(errorPtr->error()->message(), "The recipe name must be valid UTF-8");
      EXPECT_EQ(KeltoSdk::findRecipe(c.recipeName), nullptr);
    }
    EXPECT_EQ(countOf(EventType::RecipeRegistered), registered);
    EXPECT_EQ(testing::countOccurrences(testing::logText(),
                                        "!!!ERROR!!!: KeltoSdk.registerWithRecipe : the recipe "
                                        "name is not valid UTF-8; nothing registered"),
              refused);
  }
}

TEST_F(RegistryScenario, ACallFromTheLibrarysOwnQueueRunsInlineInsteadOfWaitingForItself) {
  auto recipe = geofenceRecipe("r1", TransitionType::Enter, minutes(30));
  bool registered = false;
  std::shared_ptr<Recipe> found;
  DefaultOperationDispatcher::dispatch([&] {
    registered = KeltoSdk::registerWithRecipe(recipe, delegate());
    found = KeltoSdk::findRecipe("r1");
  });
  settle();
  EXPECT_TRUE(registered);
  EXPECT_EQ(found, recipe);
  const std::string log = testing::logText();
  EXPECT_EQ(
      testing::countOccurrences(log, "KeltoSdk.registerWithRecipe : called on the library's queue; running inline"),
      1u);
  EXPECT_EQ(testing::countOccurrences(log, "KeltoSdk.findRecipe : called on the library's queue; running inline"), 1u);
}

}  // namespace
}  // namespace kelto::scenario
