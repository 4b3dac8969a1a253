#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ScenarioFixture.h"
#include "kelto/CustomGeofence.h"
#include "kelto/FireTrigger.h"

namespace kelto::scenario {

// The geofence of the scenarios: "g1", 100 m around a point in Berlin.
inline constexpr double kLat = 52.52;
inline constexpr double kLon = 13.405;

inline std::shared_ptr<Recipe> geofenceRecipe(const std::string& name, TransitionType transition,
                                              std::shared_ptr<Cooldown> cooldown, double radius = 100.0,
                                              std::shared_ptr<TimeWindow> window = TimeWindow::allDay()) {
  std::vector<std::shared_ptr<CustomGeofence>> geofences{std::make_shared<CustomGeofence>(kLat, kLon, radius, "g1")};
  auto trigger = transition == TransitionType::Enter ? FireTrigger::whenEntersGeofences(geofences)
                                                     : FireTrigger::whenExitsGeofences(geofences);
  return std::make_shared<Recipe>(name, trigger, std::move(window), std::move(cooldown));
}

inline std::shared_ptr<Cooldown> minutes(int n) { return Cooldown::create(n, CooldownTimeUnit::Minutes); }

// A fixture step that arrives at the geofence's centre, takes readings inside during the pull and
// lets the pull end: with a started enter recipe, that fires.
class GeofenceScenario : public ScenarioFixture {
 protected:
  GeofenceScenario() = default;
  explicit GeofenceScenario(ScenarioOptions options) : ScenarioFixture(std::move(options)) {}

  // Readings spread over the pull, inside at the centre or 300 m north of it.
  void pullReadings(const std::vector<bool>& inside) {
    const PlatformCoordinate out = firstPointAtLeast(kLat, kLon, 300.0);
    for (bool in : inside) {
      advance(20.0);
      reading(in ? kLat : out.latitude, in ? kLon : out.longitude);
    }
  }
  void finishPull(Date arrival) { advanceTo(arrival + 120.0); }
  // An arrival at the centre with two readings inside; answers when the pull ended.
  Date visitInside() {
    const Date arrival = now();
    arrive(kLat, kLon);
    pullReadings({true, true});
    finishPull(arrival);
    settle();
    return now();
  }
};

}  // namespace kelto::scenario
