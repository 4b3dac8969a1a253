// The farther-than trigger's work per reading.
//
// The figure is a ratio against a baseline timed in the same run: one reading handed to the
// farther-than runner's detector with N geofences (the places read, every region widened anew,
// each judged), against a bare loop of the same N distance computations. The reading lies inside
// the last region only, so every region is judged and the fire is unsatisfied (no event).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "recipe/ITriggerInternal.h"
#include "engine/FartherThanTriggerRunner.h"
#include "foundation/ILocationManager.h"
#include "foundation/IRunnerContext.h"
#include "kelto/CustomGeofence.h"
#include "platform/Geodesy.h"
#include "sensing/ISignificantLocationManager.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/LocationReading.h"
#include "runtime/ProcessGraph.h"

using namespace kelto;

namespace {

class FixedPlacesTrigger final : public IWellKnownPlacesTriggerInternal {
 public:
  explicit FixedPlacesTrigger(std::vector<std::shared_ptr<Place>> places) : places_(std::move(places)) {}
  // Null because the benchmark constructs the runner itself and does not ask the trigger for one.
  std::shared_ptr<ITriggerRunner> createTriggerRunner() const override { return nullptr; }
  JsonValue details() const override { return JsonValue::object(); }
  TransitionType transitionType() const override { return TransitionType::Exit; }
  TriggerType type() const override { return TriggerType::CustomGeofence; }
  // Returns the vector by value: a call with 1,000 places copies 1,000 shared pointers, and that
  // cost lands in the measured half when made while a reading is handled.
  std::vector<std::shared_ptr<Place>> getPlaces() const override { return places_; }

 private:
  const std::vector<std::shared_ptr<Place>> places_;
};

// Keeps the client the runner's detector subscribes, so the benchmark can hand it readings.
class CapturingSignificantManager final : public ISignificantLocationManager {
 public:
  bool isRunning() const override { return client != nullptr; }
  // Holds a single client; a second subscription would replace the first.
  void addCallback(std::shared_ptr<ILocationCallback> callback) override { client = std::move(callback); }
  // Drops the client whichever callback is named, after which isRunning() is false.
  void removeCallback(const std::shared_ptr<ILocationCallback>&) override { client.reset(); }
  void stop() override {}
  std::shared_ptr<ILocationCallback> client;
};

// Accepts requests and delivers nothing, so the benchmark's readings reach the runner through the
// significant-change client alone.
class SilentLocationManager final : public ILocationManager {
 public:
  void requestLocationUpdatesWith(std::shared_ptr<LocationRequest>) override {}
  void removeLocationUpdatesFor(const std::shared_ptr<ILocationCallback>&) override {}
  void sendLocationUpdatesTo(std::shared_ptr<ILocationCallback>) override {}
  void stopSendingLocationUpdatesTo(const std::shared_ptr<ILocationCallback>&) override {}
  void stop() override {}
  bool isRunning() const override { return false; }
  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>&) override {}
};

// Gives the runner the two location managers above and the process-wide recorder and hour edges.
// The visit detector, scheduler and activity manager are null, so this context suits only a runner
// that does without them.
class BenchContext final : public IRunnerContext {
 public:
  const std::string& recipeName() const override { return name_; }
  std::shared_ptr<ILocationManager> locationManager() const override { return locationManager_; }
  std::shared_ptr<ISignificantLocationManager> significantLocationManager() const override { return significant; }
  std::shared_ptr<IVisitDetector> visitDetector() const override { return nullptr; }
  std::shared_ptr<IEasyScheduler> scheduler() const override { return nullptr; }
  std::shared_ptr<IActivityManager> activityManager() const override { return nullptr; }
  const SdkEventRecorder& eventRecorder() const override { return ProcessGraph::shared().eventRecorder(); }
  std::shared_ptr<HourEdges> hourEdges() const override { return ProcessGraph::shared().hourEdges(); }
  void stopAll() override {}
  // Public and of the concrete type, so the benchmark can reach the captured client, which the
  // interface returned by the getter does not offer.
  const std::shared_ptr<CapturingSignificantManager> significant = std::make_shared<CapturingSignificantManager>();

 private:
  const std::string name_ = "bench";
  const std::shared_ptr<SilentLocationManager> locationManager_ = std::make_shared<SilentLocationManager>();
};

// Used by the runner and by bareLoop, which must agree for both to judge the same regions: with a
// geofence radius of 100 m the limit is 2,100 m.
constexpr double kRadius = 2000.0;

// N geofences 0.1 degree apart on a meridian; the reading sits at the centre of the last one.
std::vector<std::shared_ptr<Place>> geofences(int n) {
  std::vector<std::shared_ptr<Place>> places;
  for (int i = 0; i < n; ++i) {
    // A step of 0.1 degree is about 11 km, far more than the widened 2,100 m, so a reading at one
    // centre is outside the neighbouring regions.
    places.push_back(std::make_shared<CustomGeofence>(10.0 + 0.1 * i, 2.0, 100.0, "g" + std::to_string(i)));
  }
  return places;
}

bool bareLoop(const std::vector<std::shared_ptr<Place>>& places, double latitude) {
  bool inside = false;
  for (const auto& place : places) {
    // The |= does not short-circuit, so a distance is computed for each place even after a hit.
    // The fixed longitude 2.0 must match that of the geofences and the reading.
    inside |= platform::surfaceDistance(place->location()->latitude(), place->location()->longitude(), latitude, 2.0) <=
              place->radius() + kRadius;
  }
  return inside;
}

void BM_FartherThanReading(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  // Has the platform and recorder built before the context hands out process-wide objects and
  // before timing starts.
  bench::world();
  const int n = static_cast<int>(state.range(0));
  const auto places = geofences(n);
  auto runner = std::make_shared<FartherThanTriggerRunner>(std::make_shared<FixedPlacesTrigger>(places), kRadius);
  auto context = std::make_shared<BenchContext>();
  std::int64_t unsatisfied = 0;
  // The callback counts into a local by reference, so the runner has to be stopped before this
  // function returns.
  runner->start([&](const std::shared_ptr<TriggerRunnerFireArgs>& args) { unsatisfied += !args->triggersSatisfied(); },
                context, nullptr);
  // Same formula as the last geofence's latitude: for n = 10 both give 10.9, a distance of zero
  // from the last centre.
  const double readingLat = 10.0 + 0.1 * (n - 1);
  auto args = std::make_shared<LocationChangedArgs>(
      std::make_shared<LocationReading>(readingLat, 2.0, 0.0, 5.0, 5.0, 0.0, -1.0, -1.0, true));
  // A reference to the manager's own pointer, filled by the subscription made in start(). It turns
  // null if the client is removed, so it is not used after stop().
  const auto& client = context->significant->client;
  Clock::duration measured{};
  Clock::duration baseline{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    client->onLocationChanged(args);
    // One clock reading ends the runner's half and starts the baseline's, so nothing falls between
    // them.
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(bareLoop(places, readingLat));
    const auto t2 = Clock::now();
    measured += t1 - t0;
    baseline += t2 - t1;
  }
  runner->stop();
  // Expects one unsatisfied fire per reading: 500 iterations must count 500. A satisfied fire or a
  // missing one leaves the count short, and the run is then reported as an error.
  if (unsatisfied != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("a reading was judged farther");
  const double iterations = static_cast<double>(state.iterations());
  // Nanoseconds per reading over all n places: with 1,000 geofences, distances_ns covers 1,000
  // distance computations.
  state.counters["reading_ns"] = std::chrono::duration<double, std::nano>(measured).count() / iterations;
  state.counters["distances_ns"] = std::chrono::duration<double, std::nano>(baseline).count() / iterations;
  state.counters["ratio"] =
      std::chrono::duration<double>(measured).count() / std::chrono::duration<double>(baseline).count();
}

}  // namespace

// With one geofence the fixed cost of a reading is set against a single distance; with 1,000 it is
// spread thin and the cost per region dominates the ratio.
BENCHMARK(BM_FartherThanReading)->Arg(1)->Arg(10)->Arg(1000);
BENCHMARK_MAIN();
