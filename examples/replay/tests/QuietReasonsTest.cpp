#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuietReasons.h"

namespace replay {
namespace {

Scenario oneGeofenceRecipe() {
  Scenario s;
  RecipeEntry r;
  r.name = "atGym";
  r.trigger.kind = "whenEntersGeofences";
  r.trigger.geofences = {"gym"};
  s.recipes.push_back(r);
  return s;
}

TEST(QuietReasonsTest, RecordsOfAnUnexpectedShapeCountAsAbsentInsteadOfStoppingTheReplay) {
  std::vector<nlohmann::json> records;
  addRecords(
      R"({"event_type":3,"event_time":"soon","session_event_id":1,"details":{"recipeName":"atGym","twStart":"7","twEnd":[]}}
not a record
{"event_type":"9","details":5}
{"event_type":14,"event_time":100,"session_event_id":2,"details":{"name":"atGym"},"seconds_from_gmt":"+1"}
{"event_type":10,"event_time":1e400}
{"event_type":20,"event_time":50,"session_event_id":3,"details":{"match":"no"}}
)",
      records);
  ASSERT_EQ(records.size(), 3u);  // the line that is no record, the type that is no number and 1e400 are dropped
  const std::vector<EventMoment> moments = {{50, Step::Action::Arrive, {52.5, 13.45}},
                                            {200, Step::Action::Arrive, {52.5, 13.45}}};
  const auto quiet = quietReasons(oneGeofenceRecipe(), moments, records, [](Time t) { return std::to_string(t); });
  // The fire at 100 answers the first arrival. The second finds a window of unreadable hours (all
  // day), a cooldown of no readable period (over) and an activity answer that is no boolean.
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_EQ(quiet[0].time, 200);
  EXPECT_EQ(quiet[0].reason, "no geofence matched: not inside gym");
}

// Home is known once an identification stored it; a refused or empty answer leaves it unknown,
// and one after a stored home keeps that home.
TEST(QuietReasonsTest, AFartherThanHomeRecipeSaysHomeIsUnknownUntilAnIdentificationStoredIt) {
  Scenario scenario;
  RecipeEntry recipe;
  recipe.name = "farFromHome";
  recipe.trigger.kind = "whenExitsPersonalizedPlace";
  recipe.trigger.place = "Home";
  recipe.trigger.kilometers = 2.0;
  scenario.recipes.push_back(recipe);
  const auto identified = [](int id, const char* placeType, const char* replacementType) {
    return nlohmann::json{{"event_type", 17},
                          {"event_time", 10 + id},
                          {"session_event_id", id},
                          {"details", {{"placeType", placeType}, {"replacementType", replacementType}}}};
  };
  struct Case {
    const char* name;
    std::vector<nlohmann::json> records;
    const char* reason;
  };
  const char* unknown = "no place matched: Home is not known yet";
  const char* farther = "no place matched: not farther than 2 km from Home";
  const std::vector<Case> cases = {
      {"no identification", {}, unknown},
      {"a refused answer", {identified(1, "Home", "Error")}, unknown},
      {"an answer without a home", {identified(1, "Home", "Undetermined")}, unknown},
      {"only work stored", {identified(1, "Work", "FirstTimeInsert")}, unknown},
      {"a first home", {identified(1, "Home", "FirstTimeInsert")}, farther},
      {"the same home again", {identified(1, "Home", "NoChange")}, farther},
      {"a moved home", {identified(1, "Home", "Overwritten")}, farther},
      {"a refused answer after a stored home",
       {identified(1, "Home", "FirstTimeInsert"), identified(2, "Home", "Error")},
       farther},
  };
  const std::vector<EventMoment> moments = {{100, Step::Action::SignificantChanges, {52.5, 13.45}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto quiet = quietReasons(scenario, moments, c.records, [](Time t) { return std::to_string(t); });
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(quiet[0].reason, c.reason);
  }
}

}  // namespace
}  // namespace replay
