// The recipe engine's costs, each reported beside a baseline timed in the same run:
//   register:     registering 1,000 geofence recipes through the facade (each waits for the
//                 library's queue) against building the same recipes and making the same 1,000
//                 synchronous hops onto that queue with an empty block;
//   second check: the custom geofence runner's check of 240 pulled readings against 1,000
//                 geofences against a bare loop of the same distance computations;
//   reading:      one reading handed to the location manager and handled on the library's queue
//                 with 500 registered recipes listening (their window runners, the scheduler)
//                 against the same hop carrying an empty block.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "recipe/CustomGeofenceTrigger.h"
#include "detection/EnterVisitPlaceDataCollector.h"
#include "detection/VisitLocationPullerArgs.h"
#include "engine/CustomGeofenceTriggerRunnerEnterExit.h"
#include "foundation/ILocationManager.h"
#include "foundation/OperationDispatcher.h"
#include "kelto/CustomGeofence.h"
#include "kelto/FireTrigger.h"
#include "kelto/KeltoSdk.h"
#include "runtime/KeltoSdkAccess.h"
#include "runtime/SdkComponents.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/LocationReading.h"

#include "BenchWorld.h"

using namespace kelto;
using Clock = std::chrono::steady_clock;

namespace {

using bench::world;

// Shared host for the registrations; its callback is empty, so a recipe that fires adds no
// delegate work to the figures.
class NoopDelegate final : public RecipeFiredDelegate {
 public:
  void recipeFired(const std::shared_ptr<RecipeFiredArgs>&) override {}
};

// Geofences on a grid of about 50 m around a point; readings scattered over the same area.
std::vector<std::shared_ptr<CustomGeofence>> grid(int count) {
  std::vector<std::shared_ptr<CustomGeofence>> geofences;
  // The remainder picks the latitude and the quotient the longitude, 40 geofences to a column: 41
  // gives 52.50045, 13.4007. With 100 m radii and steps of about 50 m neighbouring circles
  // overlap, so one reading can lie in several geofences.
  for (int i = 0; i < count; ++i) {
    geofences.push_back(std::make_shared<CustomGeofence>(52.50 + (i % 40) * 0.00045, 13.40 + (i / 40) * 0.0007, 100.0,
                                                         "g" + std::to_string(i)));
  }
  return geofences;
}

std::shared_ptr<LocationReading> readingAt(double latitude, double longitude) {
  // Apart from the coordinates the values are constants, the time included, so it does not follow
  // the simulated world's clock.
  return std::make_shared<LocationReading>(latitude, longitude, 1772438400.0, 5.0, 10.0, 35.0, -1.0, -1.0, false);
}

std::shared_ptr<Recipe> geofenceRecipe(const std::string& name) {
  // grid(1) yields the single geofence "g0" at 52.50, 13.40, so these recipes all watch the same
  // spot and differ in name alone.
  return std::make_shared<Recipe>(name, FireTrigger::whenEntersGeofences(grid(1)), TimeWindow::allDay(),
                                  Cooldown::create(30, CooldownTimeUnit::Minutes));
}

void clearRegistry() {
  KeltoSdk::unregisterAllTriggers();
  // Work left over from unregistering runs out here instead of inside the next timed stretch.
  world().runUntilIdle();
}

void BM_RegisterGeofenceRecipes(benchmark::State& state) {
  // Called for its side effect: the platform and recorder are built before the first clock
  // reading.
  world();
  const int count = static_cast<int>(state.range(0));
  auto host = std::make_shared<NoopDelegate>();
  Clock::duration measured{};
  Clock::duration baseline{};
  int round = 0;
  for (auto _ : state) {
    // The round is part of the recipe names ("r1-0", then "r2-0"), so no name comes back in a
    // later iteration.
    ++round;
    const auto b0 = Clock::now();
    // Lives until the iteration ends, so the baseline includes building and storing the recipes
    // but not freeing them.
    std::vector<std::shared_ptr<Recipe>> built;
    for (int i = 0; i < count; ++i) {
      built.push_back(geofenceRecipe("b" + std::to_string(round) + "-" + std::to_string(i)));
      // Waits for the empty block to finish, the counterpart of the wait inside a registration.
      DefaultOperationDispatcher::dispatch<void>([] {});
    }
    const auto b1 = Clock::now();
    baseline += b1 - b0;

    const auto m0 = Clock::now();
    for (int i = 0; i < count; ++i) {
      KeltoSdk::registerWithRecipe(geofenceRecipe("r" + std::to_string(round) + "-" + std::to_string(i)), host);
    }
    const auto m1 = Clock::now();
    measured += m1 - m0;

    // Keeps the cleanup out of the library's reported time; the counters below leave it out
    // anyway, as m1 is already taken.
    state.PauseTiming();
    clearRegistry();
    state.ResumeTiming();
  }
  // Times are averaged per iteration, so register_ms covers a whole batch of count recipes, not
  // one. The ratio divides the two totals, where the iteration count cancels out.
  const double n = static_cast<double>(state.iterations());
  state.counters["register_ms"] = std::chrono::duration<double, std::milli>(measured).count() / n;
  state.counters["baseline_ms"] = std::chrono::duration<double, std::milli>(baseline).count() / n;
  state.counters["ratio"] =
      std::chrono::duration<double>(measured).count() / std::chrono::duration<double>(baseline).count();
}
// Real time is reported because the calling thread spends part of the run waiting for the
// library's queue, which its own CPU time would miss.
BENCHMARK(BM_RegisterGeofenceRecipes)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GeofenceSecondCheck(benchmark::State& state) {
  world();
  const auto geofences = grid(1000);
  auto trigger = std::make_shared<CustomGeofenceTrigger>(geofences, TransitionType::Enter);
  auto runner =
      std::make_shared<CustomGeofenceTriggerRunnerEnterExit>(trigger, std::make_shared<EnterVisitPlaceDataCollector>());
  std::vector<std::shared_ptr<LocationChangedArgs>> readings;
  // 24 latitudes by 10 longitudes: reading 25 lies at 52.5008, 13.4025. The grid's last column is
  // at 13.4168, so the readings at 13.42 and 13.4225 fall outside all geofences, and the
  // comparison meets both outcomes.
  for (int i = 0; i < 240; ++i) {
    readings.push_back(
        std::make_shared<LocationChangedArgs>(readingAt(52.50 + (i % 24) * 0.0008, 13.40 + (i / 24) * 0.0025)));
  }
  // Built once and reused by the iterations, so allocating the readings is not part of either
  // time.
  auto args = std::make_shared<VisitLocationPullerArgs>(nullptr, readings);

  Clock::duration measured{};
  Clock::duration baseline{};
  std::size_t matched = 0;
  for (auto _ : state) {
    const auto b0 = Clock::now();
    std::size_t inside = 0;
    for (const auto& geofence : geofences) {
      const Location& centre = *geofence->location();
      const double radius = geofence->radius();
      // 1,000 geofences by 240 readings make 240,000 distances per iteration; the sum gives the
      // loop a result the compiler has to keep.
      for (const auto& r : readings) inside += centre.distanceFromLocation(*r->reading()) <= radius ? 1 : 0;
    }
    benchmark::DoNotOptimize(inside);
    const auto b1 = Clock::now();
    baseline += b1 - b0;

    // The check belongs to the library's queue; only the check itself is timed there.
    DefaultOperationDispatcher::dispatch<void>([&] {
      // The clock starts inside the block, so the hop itself is not measured. The dispatch returns
      // after the block has run, which keeps the captured locals alive and the additions to
      // measured in order.
      const auto m0 = Clock::now();
      runner->moreAccurateLocationPulled(args, [&](const std::shared_ptr<PlaceDetectionStrategyResult>& result) {
        matched = result->places().size();
      });
      const auto m1 = Clock::now();
      measured += m1 - m0;
    });
  }
  benchmark::DoNotOptimize(matched);
  const double n = static_cast<double>(state.iterations());
  state.counters["check_ms"] = std::chrono::duration<double, std::milli>(measured).count() / n;
  state.counters["bare_loop_ms"] = std::chrono::duration<double, std::milli>(baseline).count() / n;
  state.counters["ratio"] =
      std::chrono::duration<double>(measured).count() / std::chrono::duration<double>(baseline).count();
}
BENCHMARK(BM_GeofenceSecondCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadingWithRegisteredRecipes(benchmark::State& state) {
  world();
  const int count = static_cast<int>(state.range(0));
  auto host = std::make_shared<NoopDelegate>();
  for (int i = 0; i < count; ++i) KeltoSdk::registerWithRecipe(geofenceRecipe("reading-" + std::to_string(i)), host);
  // Lets the work started by the registrations finish, so the first timed reading does not pay for
  // it.
  world().runUntilIdle();
  const auto& locationManager = KeltoSdkAccess::components()->locationManager();
  // About 1.3 km from the recipes' shared geofence and its 100 m radius, so the reading lies
  // outside it.
  const auto args = std::make_shared<LocationChangedArgs>(readingAt(52.51, 13.41));

  Clock::duration measured{};
  Clock::duration baseline{};
  for (auto _ : state) {
    const auto b0 = Clock::now();
    // Mirrors the measured half: one block in place of the reading's, then the same waiting call.
    DefaultOperationDispatcher::dispatch([] {});
    DefaultOperationDispatcher::dispatch<void>([] {});
    const auto b1 = Clock::now();
    baseline += b1 - b0;

    const auto m0 = Clock::now();
    // Hands the reading over; the wait after it must stay inside the timed stretch, or measured
    // would cover little more than the handover.
    locationManager->onLocationChanged(args);
    DefaultOperationDispatcher::dispatch<void>([] {});  // returns once the reading was handled
    const auto m1 = Clock::now();
    measured += m1 - m0;
  }
  const double n = static_cast<double>(state.iterations());
  // Microseconds per reading with all registered recipes listening, not per recipe.
  state.counters["reading_us"] = std::chrono::duration<double, std::micro>(measured).count() / n;
  state.counters["hop_us"] = std::chrono::duration<double, std::micro>(baseline).count() / n;
  state.counters["ratio"] =
      std::chrono::duration<double>(measured).count() / std::chrono::duration<double>(baseline).count();
  // The world is shared by the process, and the benchmark library may call this function again
  // while it looks for an iteration count. Without the clearing, the same "reading-" names would
  // be registered on top of the old ones.
  clearRegistry();
}
BENCHMARK(BM_ReadingWithRegisteredRecipes)->Arg(500)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
