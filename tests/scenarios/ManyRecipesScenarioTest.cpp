// Many recipes at once: what a visit records must not depend on how the library keeps its many
// requests, listeners and alarms, only on the recipes and the readings.

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GeofenceRecipes.h"

#ifndef KELTO_SCENARIO_DATA_DIR
#define KELTO_SCENARIO_DATA_DIR ""
#endif

namespace kelto::scenario {
namespace {

class ManyRecipesScenario : public GeofenceScenario {
 protected:
  // Each record as "Type {details}", the random correlation ids numbered by first appearance.
  std::string renderedRecords() {
    std::map<std::string, std::string> ids;
    std::ostringstream out;
    for (auto record : records()) {
      for (const char* key : {"correlationId", "correlation_id"}) {
        if (!record.details.contains(key)) continue;
        const std::string id = record.details[key].asString();
        auto [it, added] = ids.emplace(id, "id" + std::to_string(ids.size() + 1));
        record.details.set(key, JsonValue(it->second));
      }
      out << description(record.type) << " " << record.details.write(false).text.value_or("?") << "\n";
    }
    return out.str();
  }
};

std::shared_ptr<Recipe> nearbyRecipe(int i) {
  // Spread over the first kilometre north of the arrival, each wide enough to hold it; every other
  // one fires on the way out.
  const double north = kLat + 0.0009 * i;
  std::vector<std::shared_ptr<CustomGeofence>> geofences{
      std::make_shared<CustomGeofence>(north, kLon, 150.0 + 100.0 * i, "g" + std::to_string(i))};
  auto trigger = i % 2 == 0 ? FireTrigger::whenEntersGeofences(geofences) : FireTrigger::whenExitsGeofences(geofences);
  char name[8];
  std::snprintf(name, sizeof name, "r%02d", i);
  return std::make_shared<Recipe>(name, trigger, i % 3 == 0 ? TimeWindow::create(7, 9) : TimeWindow::allDay(),
                                  minutes(30 + i));
}

// The records of registering twelve recipes, a visit with its pull and the fires, the wake locks'
// end, the departure and unregistering half of them, exactly as the library has always written them.
TEST_F(ManyRecipesScenario, AVisitWithManyRecipesRecordsExactlyWhatItAlwaysHas) {
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(KeltoSdk::registerWithRecipe(nearbyRecipe(i), delegate()));
  settle();
  const Date arrival = visitInside();
  advance(30.0);
  depart(kLat, kLon, arrival);
  pullReadings({false, false});
  advanceTo(now() + 150.0);
  for (int i = 0; i < 12; i += 2) {
    char name[8];
    std::snprintf(name, sizeof name, "r%02d", i);
    KeltoSdk::unregister(name);
  }
  settle();
  const std::string rendered = renderedRecords();
  const std::string path = std::string(KELTO_SCENARIO_DATA_DIR) + "/many-recipes-visit.records";
  std::ifstream pinned(path);
  ASSERT_TRUE(pinned) << path;
  std::stringstream expected;
  expected << pinned.rdbuf();
  EXPECT_EQ(rendered, expected.str());
}

}  // namespace
}  // namespace kelto::scenario
