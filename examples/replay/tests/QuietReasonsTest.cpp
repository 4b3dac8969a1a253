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
  addRecords(R"({"event_type":3,"event_time":"soon","session_event_id":1,"details":{"recipeName":"atGym","twStart":"7","twEnd":[]}}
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

}  // namespace
}  // namespace replay
