#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "recipe/CustomGeofenceTrigger.h"
#include "recipe/PersonalizedPlaceTrigger.h"
#include "recipe/PoiTrigger.h"
#include "engine/TriggerRunnerConditionWrapper.h"
#include "foundation/OperationDispatcher.h"
#include "kelto/FireTrigger.h"
#include "kelto/Recipe.h"
#include "kelto/UsersActivity.h"
#include "kelto/testing/SimWorld.h"
#include "support/BareRunnerContext.h"

using namespace kelto;
using modeltest::ErrorLines;
using modeltest::FakeCondition;
using modeltest::FakePlaceTrigger;

namespace {

using Geofences = std::vector<std::shared_ptr<CustomGeofence>>;

Geofences fences(std::size_t count, double radius = 100.0) {
  Geofences list;
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(
        std::make_shared<CustomGeofence>(48.0 + 0.001 * static_cast<double>(i), 11.0, radius, "g" + std::to_string(i)));
  }
  return list;
}

// One fence of 100 m, well above the 30 m minimum, so the centre is the only thing a builder can
// object to.
Geofences at(double latitude, double longitude) {
  return {std::make_shared<CustomGeofence>(latitude, longitude, 100.0, "g")};
}

// Tries the two kinds of trigger that carry a distance. An empty answer means either a trigger of
// another kind, such as a POI, or one built without a distance, so the table checks the type
// separately.
std::optional<double> radiusOf(const Trigger& trigger) {
  if (auto home = ModelAccess::convertToTrigger<PersonalizedPlaceTrigger>(trigger)) return home->radiusMeters();
  if (auto geofences = ModelAccess::convertToTrigger<CustomGeofenceTrigger>(trigger)) return geofences->radiusMeters();
  return std::nullopt;
}

// The messages are written out here and compared in full, so changing a single character of the
// wording in the library fails the table. The distance in this one is in kilometres.
const std::string kTooClose = "Distance must be either nil OR at least 1";
// Expected both for an empty list and for a list that holds a null fence.
const std::string kMissing = "No custom geofences specified";
const std::string kTooMany = "No more than 1000 geofences may be specified";
const std::string kTooSmall = "At least one geofence has too small of a radius (minimum 30m)";
const std::string kOffTheEarth =
    "At least one geofence has a centre off the earth (latitude -90 to 90, longitude -180 to 180)";
const std::string kMissingCondition = "Conditions may not contain a missing entry";

}  // namespace

// Each builder checks in its own order and stores the first failing check's message.
TEST(FireTrigger, BuildersRefuseInTheirOrderAndConvertKilometres) {
  platform::SimWorld world;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const FireTrigger::Conditions noConditions;
  const FireTrigger::Conditions missingCondition = {nullptr};
  using Build = std::function<std::shared_ptr<Trigger>(KeltoSdkErrorPointer*)>;
  struct Case {
    const char* name;
    Build build;
    std::optional<std::string> error;  // nothing: the builder succeeds
    std::optional<double> radius;
    TriggerType type = TriggerType::Personal;
    TransitionType transition = TransitionType::Exit;
  };
  const auto exitHome = [&](std::optional<double> km) {
    return [=](KeltoSdkErrorPointer* e) {
      return FireTrigger::whenExitsPersonalizedPlace(PersonalizedPlaceType::Home, km, noConditions, e);
    };
  };
  const auto exitFences = [&](Geofences list, std::optional<double> km) {
    return [=](KeltoSdkErrorPointer* e) { return FireTrigger::whenExitsGeofences(list, km, noConditions, e); };
  };
  const auto enterFences = [&](Geofences list) {
    return [=](KeltoSdkErrorPointer* e) { return FireTrigger::whenEntersGeofences(list, noConditions, e); };
  };
  const std::vector<Case> cases = {
      {"exit home 0.5 km", exitHome(0.5), kTooClose, std::nullopt},
      {"exit home just under 1 km", exitHome(std::nextafter(1.0, 0.0)), kTooClose, std::nullopt},
      {"exit home NaN km", exitHome(nan), kTooClose, std::nullopt},
      {"exit home infinite km", exitHome(inf), kTooClose, std::nullopt},
      {"exit home 1e308 km: no metres", exitHome(1e308), kTooClose, std::nullopt},
      {"exit home the most kilometres that are metres", exitHome(std::numeric_limits<double>::max() / 1000.0),
       std::nullopt, std::numeric_limits<double>::max() / 1000.0 * 1000.0},
      {"exit fences 1e308 km: no metres", exitFences(fences(1), 1e308), kTooClose, std::nullopt},
      {"exit home 1 km", exitHome(1.0), std::nullopt, 1000.0},
      {"exit home without distance", exitHome(std::nullopt), std::nullopt, std::nullopt},
      {"exit fences empty 0.5 km: fences first", exitFences({}, 0.5), kMissing, std::nullopt},
      {"exit fences 0.5 km", exitFences(fences(1), 0.5), kTooClose, std::nullopt},
      {"exit fences 2 km", exitFences(fences(2), 2.0), std::nullopt, 2000.0, TriggerType::CustomGeofence},
      {"exit fences without distance", exitFences(fences(2), std::nullopt), std::nullopt, std::nullopt,
       TriggerType::CustomGeofence},
      {"exit fences too small 2 km", exitFences(fences(1, 29.0), 2.0), kTooSmall, std::nullopt},
      {"enter fences empty", enterFences({}), kMissing, std::nullopt},
      {"enter fences with a missing one", enterFences({nullptr}), kMissing, std::nullopt},
      {"enter 1001 fences", enterFences(fences(1001)), kTooMany, std::nullopt},
      {"enter 1000 fences", enterFences(fences(1000)), std::nullopt, std::nullopt, TriggerType::CustomGeofence,
       TransitionType::Enter},
      {"enter fences under 30 m", enterFences(fences(2, 29.9)), kTooSmall, std::nullopt},
      {"enter a fence at NaN latitude", enterFences(at(nan, 11.0)), kOffTheEarth, std::nullopt},
      {"enter a fence at NaN longitude", enterFences(at(48.0, nan)), kOffTheEarth, std::nullopt},
      {"enter a fence at infinite latitude", enterFences(at(inf, 11.0)), kOffTheEarth, std::nullopt},
      {"enter a fence at minus infinite longitude", enterFences(at(48.0, -inf)), kOffTheEarth, std::nullopt},
      {"enter a fence just beyond the north pole", enterFences(at(std::nextafter(90.0, inf), 0.0)), kOffTheEarth,
       std::nullopt},
      {"enter a fence just beyond the date line", enterFences(at(0.0, std::nextafter(-180.0, -inf))), kOffTheEarth,
       std::nullopt},
      {"exit a fence far off the earth 2 km", exitFences(at(1000.0, -5000.0), 2.0), kOffTheEarth, std::nullopt},
      {"enter fences at the poles and the date line", enterFences([&] {
         Geofences edges = at(90.0, 180.0);
         edges.push_back(at(-90.0, -180.0)[0]);
         return edges;
       }()),
       std::nullopt, std::nullopt, TriggerType::CustomGeofence, TransitionType::Enter},
      {"enter home",
       [&](KeltoSdkErrorPointer* e) {
         return FireTrigger::whenEntersPersonalizedPlace(PersonalizedPlaceType::Work, noConditions, e);
       },
       std::nullopt, std::nullopt, TriggerType::Personal, TransitionType::Enter},
      {"enter poi", [&](KeltoSdkErrorPointer* e) { return FireTrigger::whenEntersPoi(PoiType::Bar, noConditions, e); },
       std::nullopt, std::nullopt, TriggerType::Poi, TransitionType::Enter},
      {"exit poi", [&](KeltoSdkErrorPointer* e) { return FireTrigger::whenExitsPoi(PoiType::Bar, noConditions, e); },
       std::nullopt, std::nullopt, TriggerType::Poi, TransitionType::Exit},
      {"enter poi with a missing condition",
       [&](KeltoSdkErrorPointer* e) { return FireTrigger::whenEntersPoi(PoiType::Bar, missingCondition, e); },
       kMissingCondition, std::nullopt},
      {"exit home 0.5 km with a missing condition: distance first",
       [&](KeltoSdkErrorPointer* e) {
         return FireTrigger::whenExitsPersonalizedPlace(PersonalizedPlaceType::Home, 0.5, missingCondition, e);
       },
       kTooClose, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeltoSdkErrorPointer ptr;
    auto trigger = c.build(&ptr);
    // Without a holder the answer is the same, silently.
    EXPECT_EQ(c.build(nullptr) == nullptr, trigger == nullptr);
    if (c.error) {
      EXPECT_EQ(trigger, nullptr);
      ASSERT_NE(ptr.error(), nullptr);
      EXPECT_EQ(ptr.error()->message(), *c.error);
      continue;
    }
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(ptr.error(), nullptr);
    EXPECT_EQ(radiusOf(*trigger), c.radius);
    EXPECT_EQ(trigger->triggerType(), c.type);
    EXPECT_EQ(trigger->transitionType(), c.transition);
    EXPECT_EQ(ModelAccess::toTriggerInternal(*trigger)->type(), c.type);
    EXPECT_EQ(ModelAccess::convertToTrigger<PoiTrigger>(*trigger) != nullptr, c.type == TriggerType::Poi);
  }
}

// A builder writes to the holder when it refuses and leaves it alone when it succeeds. Code that
// passes one holder to several builders must therefore judge each call by the pointer it returns,
// not by whether the holder has an error.
TEST(FireTrigger, AStoredErrorSurvivesALaterSuccess) {
  platform::SimWorld world;
  KeltoSdkErrorPointer ptr;
  EXPECT_EQ(FireTrigger::whenExitsPersonalizedPlace(PersonalizedPlaceType::Home, 0.5, {}, &ptr), nullptr);
  const auto stored = ptr.error();
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(FireTrigger::whenExitsPersonalizedPlace(PersonalizedPlaceType::Home, 3.0, {}, &ptr), nullptr);
  EXPECT_NE(FireTrigger::whenEntersPoi(PoiType::Cafe, {}, &ptr), nullptr);
  // Compares pointers, so even a new error with the same text would fail.
  EXPECT_EQ(ptr.error(), stored);
}

TEST(FireTrigger, BuildersKeepTheConditionsInOrder) {
  platform::SimWorld world;
  auto walking = UsersActivity::arrivedBy(ActivityType::Walking);
  auto running = UsersActivity::departedBy(ActivityType::Running);
  auto trigger = FireTrigger::whenExitsGeofences(fences(2), 1.0, {walking, running});
  ASSERT_NE(trigger, nullptr);
  // ASSERT, since the next two lines index into the list. They compare pointers: the trigger must
  // hold the very objects passed in, not copies.
  ASSERT_EQ(trigger->conditionalElements().size(), 2u);
  EXPECT_EQ(trigger->conditionalElements()[0], walking);
  EXPECT_EQ(trigger->conditionalElements()[1], running);
}

namespace {

// A condition whose factory counts the engine objects it made.
std::shared_ptr<ConditionalElement> countedCondition(const std::string& name, int& made,
                                                     std::shared_ptr<std::vector<std::string>> journal,
                                                     bool answer = true) {
  // The factory can run many times, once when the trigger is made and once more for each chain. It
  // counts through a reference, so the caller's counter must outlive the element, while the
  // journal is kept alive by the captured shared pointer.
  return ModelAccess::makeConditionalElement([name, &made, journal, answer] {
    ++made;
    return std::make_shared<FakeCondition>(name, answer, journal);
  });
}

}  // namespace

// Two recipes over one trigger must never share a condition's answer slot.
TEST(Trigger, EveryChainGetsEngineConditionsOfItsOwn) {
  platform::SimWorld world;
  auto journal = std::make_shared<std::vector<std::string>>();
  int madeA = 0;
  int madeB = 0;
  auto place = std::make_shared<FakePlaceTrigger>(JsonValue::object({{"triggerType", "Fake"}}));
  auto trigger =
      ModelAccess::makeTrigger(place, {countedCondition("A", madeA, journal), countedCondition("B", madeB, journal)});
  EXPECT_EQ(madeA, 1);  // the describing one

  auto first = ModelRunners::createRunner(*trigger);
  auto second = ModelRunners::createRunner(*trigger);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(std::dynamic_pointer_cast<TriggerRunnerConditionWrapper>(first), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TriggerRunnerConditionWrapper>(second), nullptr);
  EXPECT_EQ(madeA, 3);
  EXPECT_EQ(madeB, 3);
  auto outerFirst = std::dynamic_pointer_cast<TriggerRunnerConditionWrapper>(first);
  auto outerSecond = std::dynamic_pointer_cast<TriggerRunnerConditionWrapper>(second);
  EXPECT_NE(outerFirst->conditionalElement(), outerSecond->conditionalElement());
  EXPECT_NE(outerFirst->conditionalElement(), ModelAccess::internalModifier(*trigger->conditionalElements()[1]));
  EXPECT_EQ(place->built().size(), 2u);
}

// The first condition wraps the place runner and is asked first; a fire reaches the recipe only
// when every condition in turn holds.
TEST(Trigger, ConditionsAreAskedInListOrderAndAllMustHold) {
  platform::SimWorld world;
  struct Case {
    const char* name;
    bool answerA;
    bool answerB;
    std::vector<std::string> asked;
    bool fires;
  };
  const std::vector<Case> cases = {
      {"both hold", true, true, {"A", "B"}, true},
      {"first fails: second never asked", false, true, {"A"}, false},
      {"second fails", true, false, {"A", "B"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto journal = std::make_shared<std::vector<std::string>>();
    int made = 0;
    auto place = std::make_shared<FakePlaceTrigger>(JsonValue::object());
    auto trigger = ModelAccess::makeTrigger(
        place, {countedCondition("A", made, journal, c.answerA), countedCondition("B", made, journal, c.answerB)});
    journal->clear();
    auto chain = ModelRunners::createRunner(*trigger);

    auto outer = std::dynamic_pointer_cast<TriggerRunnerConditionWrapper>(chain);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->conditionalElement()->desc(), "B");
    auto inner = std::dynamic_pointer_cast<TriggerRunnerConditionWrapper>(outer->nextRunner());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->conditionalElement()->desc(), "A");
    ASSERT_EQ(place->built().size(), 1u);
    EXPECT_EQ(inner->nextRunner(), place->built()[0]);

    std::vector<std::shared_ptr<TriggerRunnerFireArgs>> passed;
    auto args = std::make_shared<TriggerRunnerFireArgs>(
        world.now(), std::vector<std::shared_ptr<TriggerFiredInternalArgs>>{}, ConfidenceLevel::High, true);
    // The chain belongs to the library's queue, like the rest of the engine.
    DefaultOperationDispatcher::dispatch<void>([&] {
      chain->start([&passed](const std::shared_ptr<TriggerRunnerFireArgs>& a) { passed.push_back(a); },
                   std::make_shared<kelto::testing::BareRunnerContext>(), nullptr);
      std::static_pointer_cast<modeltest::StubRunner>(place->built()[0])->fire(args);
    });
    EXPECT_EQ(*journal, c.asked);
    EXPECT_EQ(passed.size(), c.fires ? 1u : 0u);
    if (c.fires) {
      EXPECT_EQ(passed[0], args);
    }
    DefaultOperationDispatcher::dispatch<void>([&] { chain->stop(); });
  }
}

// With an empty condition list there is no wrapper at all: the caller gets the place trigger's own
// runner.
TEST(Trigger, WithoutConditionsTheChainIsThePlaceRunner) {
  platform::SimWorld world;
  auto place = std::make_shared<FakePlaceTrigger>(JsonValue::object({{"triggerType", "Fake"}}));
  auto trigger = ModelAccess::makeTrigger(place);
  auto runner = ModelRunners::createRunner(*trigger);
  ASSERT_EQ(place->built().size(), 1u);
  EXPECT_EQ(runner, place->built()[0]);
}

TEST(Trigger, NoPlaceRunnerMeansNoChain) {
  platform::SimWorld world;
  auto journal = std::make_shared<std::vector<std::string>>();
  int made = 0;
  auto trigger = ModelAccess::makeTrigger(std::make_shared<FakePlaceTrigger>(JsonValue::object(), false),
                                          {countedCondition("A", made, journal)});
  EXPECT_EQ(ModelRunners::createRunner(*trigger), nullptr);
  EXPECT_EQ(made, 1);  // no engine condition built for a chain that does not exist
}

TEST(Trigger, DetailsAreThePlaceTriggersPlusTheConditionsInOrder) {
  platform::SimWorld world;
  auto journal = std::make_shared<std::vector<std::string>>();
  int made = 0;
  const JsonValue placeDetails = JsonValue::object({{"triggerType", "Fake"}, {"transition", "Exit"}});
  auto without = ModelAccess::makeTrigger(std::make_shared<FakePlaceTrigger>(placeDetails));
  EXPECT_EQ(without->details(), placeDetails);
  EXPECT_FALSE(without->details().contains("conditions"));

  auto with = ModelAccess::makeTrigger(std::make_shared<FakePlaceTrigger>(placeDetails),
                                       {countedCondition("A", made, journal), countedCondition("B", made, journal)});
  JsonValue expected = placeDetails;
  expected.set("conditions",
               JsonValue::array({JsonValue::object({{"condition", "A"}}), JsonValue::object({{"condition", "B"}})}));
  EXPECT_EQ(with->details(), expected);

  const JsonValue replacement = JsonValue::object({{"x", 1}});
  with->setDetails(replacement);
  EXPECT_EQ(with->details(), replacement);
}

// A host replaces a trigger's details as it does a recipe's: the recipe built over the trigger
// then describes it with the replacement; the place trigger's own details stay.
TEST(Trigger, AHostReplacesItsDetailsAndTheRecipeDescribesItWithThem) {
  const std::shared_ptr<Trigger> trigger = FireTrigger::whenEntersPoi(PoiType::Bar);
  ASSERT_NE(trigger, nullptr);
  const JsonValue placeDetails = ModelAccess::toTriggerInternal(*trigger)->details();
  const JsonValue replacement = JsonValue::object({{"triggerType", "Replaced"}, {"host", "mine"}});
  trigger->setDetails(replacement);
  EXPECT_EQ(trigger->details(), replacement);
  EXPECT_EQ(ModelAccess::toTriggerInternal(*trigger)->details(), placeDetails);

  const Recipe recipe("r", trigger);
  EXPECT_EQ(recipe.details()["triggerType"], JsonValue("Replaced"));
  EXPECT_EQ(recipe.details()["host"], JsonValue("mine"));
  EXPECT_EQ(recipe.details()["recipeName"], JsonValue("r"));
}

// Nothing reachable through the public constructor dereferences a missing part.
TEST(Trigger, MissingPartsAreRefusedNotDereferenced) {
  platform::SimWorld world;
  ErrorLines errors;
  auto empty = ModelAccess::makeTrigger(nullptr, {nullptr});
  EXPECT_EQ(ModelRunners::createRunner(*empty), nullptr);
  EXPECT_EQ(empty->details(), JsonValue::object());
  EXPECT_TRUE(empty->conditionalElements().empty());

  Recipe recipe("r", nullptr);
  EXPECT_EQ(ModelRunners::createTriggerRunner(recipe), nullptr);
  EXPECT_EQ(recipe.details()["recipeName"], JsonValue("r"));
  EXPECT_EQ(errors.lines(), (std::vector<std::string>{"Trigger.init : dropped 1 missing condition(s)",
                                                      "Trigger.createRunner : no place trigger",
                                                      "Recipe.createTriggerRunner : trigger runner empty"}));
}
