#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ModelTestSupport.h"
#include "recipe/CustomGeofenceTrigger.h"
#include "recipe/MetresText.h"
#include "recipe/PersonalizedPlaceTrigger.h"
#include "recipe/PoiTrigger.h"
#include "detection/EnterVisitPlaceDataCollector.h"
#include "detection/ExitVisitPlaceDataCollector.h"
#include "engine/CustomGeofenceTriggerRunnerEnterExit.h"
#include "engine/FartherThanTriggerRunner.h"
#include "engine/PersonalizedTriggerRunnerEnterExit.h"
#include "engine/PoiTriggerRunner.h"
#include "places/PersonalizedPlacesRepository.h"
#include "kelto/testing/SimWorld.h"
#include "support/GraphParts.h"

using namespace kelto;
using modeltest::ErrorLines;

namespace {

enum class Runner { None, Personalized, Geofence, Poi, FartherThan };

// Tries each runner class in turn. A null pointer and a class not listed here both give None, so
// the rows that expect None also check the logged reason.
Runner kindOf(const std::shared_ptr<ITriggerRunner>& runner) {
  if (!runner) return Runner::None;
  if (std::dynamic_pointer_cast<PersonalizedTriggerRunnerEnterExit>(runner)) return Runner::Personalized;
  if (std::dynamic_pointer_cast<CustomGeofenceTriggerRunnerEnterExit>(runner)) return Runner::Geofence;
  if (std::dynamic_pointer_cast<PoiTriggerRunner>(runner)) return Runner::Poi;
  if (std::dynamic_pointer_cast<FartherThanTriggerRunner>(runner)) return Runner::FartherThan;
  return Runner::None;
}

std::vector<std::shared_ptr<CustomGeofence>> twoGeofences() {
  return {std::make_shared<CustomGeofence>(48.1, 11.5, 100.0, "a"),
          std::make_shared<CustomGeofence>(48.2, 11.6, 50.0, "b")};
}

}  // namespace

// Exit with a radius above zero is the distance runner; a radius of zero or below is as if
// absent; Enter with a radius builds nothing and says why.
TEST(PlaceTriggers, ChooseTheEngineRunnerByTransitionAndRadius) {
  platform::SimWorld world;
  using Make = std::function<std::shared_ptr<ITriggerInternal>()>;
  struct Case {
    const char* name;
    // A function instead of a finished trigger, so that construction happens inside the loop,
    // while ErrorLines is already recording.
    Make make;
    Runner expected;
    // Null means that the row must log no error at all.
    const char* errorLine;
  };
  const auto home = [](TransitionType t, std::optional<double> r) {
    return [t, r] { return std::make_shared<PersonalizedPlaceTrigger>(PersonalizedPlaceType::Home, t, r); };
  };
  const auto fences = [](TransitionType t, std::optional<double> r) {
    return [t, r] { return std::make_shared<CustomGeofenceTrigger>(twoGeofences(), t, r); };
  };
  const auto poi = [](TransitionType t) { return [t] { return std::make_shared<PoiTrigger>(t, PoiType::Cafe); }; };
  // The cast of 3 makes a transition that is neither Enter nor Exit, whose raw values are 1 and 2.
  // It reaches the fallback, and the message prints the raw number because there is no name for
  // it.
  const std::vector<Case> cases = {
      {"home enter", home(TransitionType::Enter, std::nullopt), Runner::Personalized, nullptr},
      {"home exit", home(TransitionType::Exit, std::nullopt), Runner::Personalized, nullptr},
      {"home exit 5000 m", home(TransitionType::Exit, 5000.0), Runner::FartherThan, nullptr},
      {"home exit 0 m", home(TransitionType::Exit, 0.0), Runner::Personalized, nullptr},
      {"home exit -3 m", home(TransitionType::Exit, -3.0), Runner::Personalized, nullptr},
      {"home enter 5000 m", home(TransitionType::Enter, 5000.0), Runner::None,
       "PersonalizedPlaceTrigger.createRunner : Enter cannot be used with a radius."},
      {"fences enter", fences(TransitionType::Enter, std::nullopt), Runner::Geofence, nullptr},
      {"fences exit", fences(TransitionType::Exit, std::nullopt), Runner::Geofence, nullptr},
      {"fences exit 2000 m", fences(TransitionType::Exit, 2000.0), Runner::FartherThan, nullptr},
      {"fences exit 0 m", fences(TransitionType::Exit, 0.0), Runner::Geofence, nullptr},
      {"fences enter 2000 m", fences(TransitionType::Enter, 2000.0), Runner::None,
       "CustomGeofenceTrigger.createRunner : Enter cannot be used with a radius."},
      {"poi enter", poi(TransitionType::Enter), Runner::Poi, nullptr},
      {"poi exit", poi(TransitionType::Exit), Runner::Poi, nullptr},
      {"poi unknown transition", poi(static_cast<TransitionType>(3)), Runner::None,
       "PoiTrigger.createRunner : No case for 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so an error from one row cannot show up in the next.
    ErrorLines errors;
    auto trigger = c.make();
    auto first = trigger->createTriggerRunner();
    EXPECT_EQ(kindOf(first), c.expected);
    // The cast gives null for other runners, so this block applies to the distance rows only. The
    // runner must refer to the very trigger that built it, not to a copy.
    if (auto distance = std::dynamic_pointer_cast<FartherThanTriggerRunner>(first)) {
      EXPECT_EQ(distance->trigger(), trigger);
      EXPECT_GT(distance->radius(), 0.0);
    }
    if (auto geofence = std::dynamic_pointer_cast<CustomGeofenceTriggerRunnerEnterExit>(first)) {
      EXPECT_EQ(geofence->trigger(), trigger);
      // Arrival and departure use different collectors. Both flags are compared with the
      // transition, so a collector of the wrong class fails, and so does one that is neither.
      const bool departure =
          std::dynamic_pointer_cast<ExitVisitPlaceDataCollector>(geofence->visitPlaceCollector()) != nullptr;
      const bool arrival =
          std::dynamic_pointer_cast<EnterVisitPlaceDataCollector>(geofence->visitPlaceCollector()) != nullptr;
      EXPECT_EQ(departure, trigger->transitionType() == TransitionType::Exit);
      EXPECT_EQ(arrival, trigger->transitionType() == TransitionType::Enter);
    }
    if (c.errorLine) {
      // Compares the whole list, so an extra error line fails the row as much as a missing one.
      EXPECT_EQ(errors.lines(), std::vector<std::string>{c.errorLine});
    } else {
      EXPECT_TRUE(errors.lines().empty());
      // Every registration gets a runner of its own.
      auto second = trigger->createTriggerRunner();
      // The first runner is still held here, so a different address proves a second object.
      EXPECT_NE(first, second);
      EXPECT_EQ(kindOf(second), c.expected);
    }
  }
}

TEST(PlaceTriggers, DetailsAreTextAsEventRecordsCarryThem) {
  platform::SimWorld world;
  struct Case {
    const char* name;
    std::shared_ptr<ITriggerInternal> trigger;
    JsonValue expected;
  };
  const std::vector<Case> cases = {
      {"work exit 2000 m",
       std::make_shared<PersonalizedPlaceTrigger>(PersonalizedPlaceType::Work, TransitionType::Exit, 2000.0),
       JsonValue::object({{"triggerType", "PersonalizedPlaceTrigger"},
                          {"transition", "Exit"},
                          {"personalizedPlaceType", "Work"},
                          {"radius", "2000.0"}})},
      {"home enter", std::make_shared<PersonalizedPlaceTrigger>(PersonalizedPlaceType::Home, TransitionType::Enter),
       JsonValue::object(
           {{"triggerType", "PersonalizedPlaceTrigger"}, {"transition", "Enter"}, {"personalizedPlaceType", "Home"}})},
      {"home exit 100 km stays positional",
       std::make_shared<PersonalizedPlaceTrigger>(PersonalizedPlaceType::Home, TransitionType::Exit, 100000.0),
       JsonValue::object({{"triggerType", "PersonalizedPlaceTrigger"},
                          {"transition", "Exit"},
                          {"personalizedPlaceType", "Home"},
                          {"radius", "100000.0"}})},
      {"home exit 0 m keeps its radius text",
       std::make_shared<PersonalizedPlaceTrigger>(PersonalizedPlaceType::Home, TransitionType::Exit, 0.0),
       JsonValue::object({{"triggerType", "PersonalizedPlaceTrigger"},
                          {"transition", "Exit"},
                          {"personalizedPlaceType", "Home"},
                          {"radius", "0.0"}})},
      {"two fences 1500.5 m", std::make_shared<CustomGeofenceTrigger>(twoGeofences(), TransitionType::Exit, 1500.5),
       JsonValue::object({{"triggerType", "CustomGeofenceTrigger"},
                          {"transition", "Exit"},
                          {"numGeofences", "2"},
                          {"geofences", "a,b"},
                          {"radius", "1500.5"}})},
      {"no fences",
       std::make_shared<CustomGeofenceTrigger>(std::vector<std::shared_ptr<CustomGeofence>>{}, TransitionType::Enter),
       JsonValue::object({{"triggerType", "CustomGeofenceTrigger"},
                          {"transition", "Enter"},
                          {"numGeofences", "0"},
                          {"geofences", ""}})},
      {"poi", std::make_shared<PoiTrigger>(TransitionType::Enter, PoiType::All),
       JsonValue::object({{"triggerType", "PoiTrigger"}, {"transition", "Enter"}, {"category", "All"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.trigger->details(), c.expected);
    EXPECT_EQ(c.trigger->details(), c.expected);  // kept
  }
}

// The radius text reads as a double of metres at every size a distance takes; only magnitudes
// far outside them fall back to the exponent form.
TEST(PlaceTriggers, RadiusTextIsPositionalWithAFraction) {
  struct Case {
    double metres;
    const char* text;
  };
  const std::vector<Case> cases = {
      {1000.0, "1000.0"},         {100000.0, "100000.0"},       {1000000.0, "1000000.0"},
      {20037508.5, "20037508.5"}, {123456789.0, "123456789.0"}, {-5.0, "-5.0"},
      {0.0001, "0.0001"},         {0.00001, "1e-05"},           {1e17, "1e+17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(metresText(c.metres), c.text);
  }
}

TEST(PlaceTriggers, AssignedDetailsReplaceTheKeptOnes) {
  platform::SimWorld world;
  const JsonValue replacement = JsonValue::object({{"replaced", "yes"}});
  auto home = std::make_shared<PersonalizedPlaceTrigger>(PersonalizedPlaceType::Home, TransitionType::Enter);
  auto fences = std::make_shared<CustomGeofenceTrigger>(twoGeofences(), TransitionType::Enter);
  auto poi = std::make_shared<PoiTrigger>(TransitionType::Exit, PoiType::Bar);
  // These two reads make the triggers settle on their own details first, so the assignment has
  // something to replace. The POI trigger is assigned without a read, which covers the opposite
  // order: its first read must not build details over the assigned ones.
  home->details();
  fences->details();
  home->setDetails(replacement);
  fences->setDetails(replacement);
  poi->setDetails(replacement);  // before any read
  EXPECT_EQ(home->details(), replacement);
  EXPECT_EQ(fences->details(), replacement);
  EXPECT_EQ(poi->details(), replacement);
}

// Host threads and the library queue read details at once; every reader sees the one kept value.
TEST(PlaceTriggers, ConcurrentFirstReadsOfDetailsAgree) {
  platform::SimWorld world;
  auto trigger = std::make_shared<CustomGeofenceTrigger>(twoGeofences(), TransitionType::Exit, 2000.0);
  // Sized before the threads start. Each thread writes its own element, so no lock is needed, but
  // the vector must not grow while they run.
  std::vector<JsonValue> seen(8);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value, since the loop changes it while threads are starting. The
    // rest is captured by reference, which holds because the threads are joined before these
    // locals go away.
    readers.emplace_back([&, i] {
      seen[i] = trigger->details();
      // The result is dropped; the call is there to run alongside the other threads' reads of
      // details.
      trigger->getPlaces();
    });
  }
  // Joining comes before the comparison, because until then the elements may still be written.
  for (auto& reader : readers) reader.join();
  for (const auto& details : seen) EXPECT_EQ(details, trigger->details());
}

TEST(PlaceTriggers, HomeIsReadFromTheStoreAtEveryCall) {
  platform::SimWorld world;
  auto trigger = std::make_shared<PersonalizedPlaceTrigger>(PersonalizedPlaceType::Home, TransitionType::Exit);
  // The same trigger is asked before and after the update, so an answer remembered from this first
  // call would fail the checks below.
  EXPECT_TRUE(trigger->getPlaces().empty());
  EXPECT_TRUE(trigger->getPersonalizedPlaces().empty());

  kelto::testing::placesRepository()->updatePersonalizedPlaces(
      std::string(R"({"home": {"latitude": 37.5, "longitude": -122.25, "radius": 60}})"));

  const auto places = trigger->getPersonalizedPlaces();
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0]->personalizedPlaceType(), PersonalizedPlaceType::Home);
  EXPECT_DOUBLE_EQ(places[0]->location()->latitude(), 37.5);
  ASSERT_EQ(trigger->getPlaces().size(), 1u);
  // Work is still unknown.
  auto work = std::make_shared<PersonalizedPlaceTrigger>(PersonalizedPlaceType::Work, TransitionType::Exit);
  // The update named only a home, and a home must not be reported for a work trigger.
  EXPECT_TRUE(work->getPlaces().empty());
}

TEST(PlaceTriggers, GeofencePlacesAreTheSameObjectsInOrderWithoutMissingOnes) {
  platform::SimWorld world;
  // Created before the trigger, because the line about the missing geofence is logged during
  // construction.
  ErrorLines errors;
  auto fences = twoGeofences();
  auto trigger = std::make_shared<CustomGeofenceTrigger>(
      std::vector<std::shared_ptr<CustomGeofence>>{fences[0], nullptr, fences[1]}, TransitionType::Enter);
  const auto places = trigger->getPlaces();
  ASSERT_EQ(places.size(), 2u);
  // Compares pointers: the trigger must hand back the caller's own geofences. The null between
  // them is gone, so fences[1] moves up to index 1 of the result, and the count in the details is
  // the one after dropping.
  EXPECT_EQ(places[0], fences[0]);
  EXPECT_EQ(places[1], fences[1]);
  EXPECT_EQ(trigger->customGeofences().size(), 2u);
  EXPECT_EQ(trigger->details()["numGeofences"], JsonValue("2"));
  EXPECT_EQ(errors.lines(), std::vector<std::string>{"CustomGeofenceTrigger.init : dropped 1 missing geofence(s)"});
}

// A trigger not owned by a shared pointer cannot hand itself to a runner: it refuses, never throws.
TEST(PlaceTriggers, ATriggerOnTheStackBuildsNoRunner) {
  platform::SimWorld world;
  ErrorLines errors;
  // A plain local has no owning shared pointer, so there is nothing a runner could keep to hold on
  // to its trigger.
  PoiTrigger trigger(TransitionType::Enter, PoiType::Gym);
  EXPECT_EQ(trigger.createTriggerRunner(), nullptr);
  EXPECT_EQ(errors.lines(),
            std::vector<std::string>{"PoiTrigger.createRunner : the trigger is not held by a shared pointer"});
}
