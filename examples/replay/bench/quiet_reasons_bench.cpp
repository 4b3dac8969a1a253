// The quiet reasons' cost as the day grows.
//
// The figure is a ratio measured in one run: the time per event of a day eight times as long
// against that of the short day, both of the same hourly pattern (an arrival, a departure and a
// significant change an hour, the records a day of five recipes leaves: window changes, trigger
// and recipe fires, cooldown ends, activity answers, service errors and location records). A cost
// proportional to the day keeps it near 1; one that grows with the day's square makes it 8.
// Target: at most 1.5.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuietReasons.h"

using namespace replay;
using nlohmann::json;

namespace {

constexpr Time kStart = 1772438400.0;  // 2026-03-02T08:00:00Z

RecipeEntry recipe(const std::string& name, const std::string& kind) {
  RecipeEntry r;
  r.name = name;
  r.trigger.kind = kind;
  return r;
}

Scenario fiveRecipes() {
  Scenario s;
  s.recipes.push_back(recipe("atOffice", "whenEntersGeofences"));
  s.recipes.back().trigger.geofences = {"office"};
  s.recipes.back().trigger.conditions.push_back(ConditionEntry{"arrivedBy", "Walking", "", {}, 0, {}});
  s.recipes.push_back(recipe("leftOffice", "whenExitsGeofences"));
  s.recipes.back().trigger.geofences = {"office"};
  s.recipes.push_back(recipe("atCafe", "whenEntersPoi"));
  s.recipes.back().trigger.poiType = "Cafe";
  s.recipes.push_back(recipe("farFromHome", "whenExitsPersonalizedPlace"));
  s.recipes.back().trigger.place = "Home";
  s.recipes.back().trigger.kilometers = 2.0;
  s.recipes.push_back(recipe("atHome", "whenEntersPersonalizedPlace"));
  s.recipes.back().trigger.place = "Home";
  return s;
}

struct Day {
  std::vector<EventMoment> moments;
  std::vector<json> records;
};

Day dayOf(int hours) {
  Day day;
  long long id = 0;
  auto record = [&](int type, Time at, json details) {
    day.records.push_back({{"event_type", type},
                           {"event_time", at},
                           {"seconds_from_gmt", 3600},
                           {"session_event_id", ++id},
                           {"details", std::move(details)}});
  };
  const json office = {{"triggerType", "CustomGeofenceTrigger"}, {"transition", "Enter"}, {"geofences", "office"}};
  const Scenario scenario = fiveRecipes();
  for (const auto& r : scenario.recipes) {
    json details = office;
    details.update(
        {{"recipeName", r.name}, {"twStart", 7}, {"twEnd", 20}, {"cooldownOncePer", 30}, {"cooldownFrequency", 60}});
    if (r.name != "atOffice") details["transition"] = r.name;
    record(3, kStart, details);
  }
  for (int hour = 0; hour < hours; ++hour) {
    const Time t = kStart + hour * 3600.0;
    day.moments.push_back({t, Step::Action::Arrive, {52.5, 13.45}});
    day.moments.push_back({t + 1800, Step::Action::Depart, {52.5, 13.45}});
    day.moments.push_back({t + 2400, Step::Action::SignificantChanges, {52.52, 13.4}});
    for (const auto& r : scenario.recipes) record(9, t, {{"name", r.name}});
    if (hour % 3 == 0) record(1001, t + 100, {{"source", "PoiPlaceDetector"}, {"msg", {{"statusCode", 500}}}});
    json fired = office;
    record(13, t + 130, fired);
    if (hour % 2 == 1) record(20, t + 135, {{"match", false}, {"activity", "Walking"}});
    if (hour % 2 == 0) record(14, t + 140, {{"name", "atOffice"}});
    if (hour % 2 == 0) record(10, t + 1000, {{"name", "atOffice"}});
    if (hour == 5) record(17, t + 200, {{"placeType", "Home"}});
    for (int i = 0; i < 10; ++i) record(4, t + 60.0 * i, {{"latitude", "52.5"}, {"longitude", "13.45"}});
  }
  return day;
}

void BM_QuietReasonsGrowthPerEvent(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kShortHours = 64;
  constexpr int kLongHours = 8 * kShortHours;
  const Scenario scenario = fiveRecipes();
  const Day shortDay = dayOf(kShortHours);
  const Day longDay = dayOf(kLongHours);
  auto text = [](Time t) { return std::to_string(t); };
  Clock::duration shortTime{}, longTime{};
  std::size_t reasons = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    reasons += quietReasons(scenario, shortDay.moments, shortDay.records, text).size();
    const auto middle = Clock::now();
    reasons += quietReasons(scenario, longDay.moments, longDay.records, text).size();
    const auto end = Clock::now();
    shortTime += middle - start;
    longTime += end - middle;
  }
  benchmark::DoNotOptimize(reasons);
  const double iterations = static_cast<double>(state.iterations());
  const double shortPerEvent = std::chrono::duration<double, std::micro>(shortTime).count() /
                               (iterations * static_cast<double>(shortDay.moments.size()));
  const double longPerEvent = std::chrono::duration<double, std::micro>(longTime).count() /
                              (iterations * static_cast<double>(longDay.moments.size()));
  state.counters["short_day_us_per_event"] = shortPerEvent;
  state.counters["long_day_us_per_event"] = longPerEvent;
  state.counters["growth_ratio"] = longPerEvent / shortPerEvent;
}

}  // namespace

BENCHMARK(BM_QuietReasonsGrowthPerEvent)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
