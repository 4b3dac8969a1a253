// Location fan-out and the per-reading cost of the Location record.
//
// Each figure is reported as a ratio against a baseline timed in the same iterations:
//   fan-out: per_client_ratio is what each of N clients costs through the location manager (the
//            median delivery to N clients less the median delivery to none, over N) against one
//            direct no-op call; hop_median_ns is the fixed cost of the hop onto the library's
//            queue (the median delivery to no client), also as a ratio against handing an empty
//            block to a bare serial queue and seeing it run;
//   record:  one platform reading handled on the delegate thread (reading, rounding decision,
//            Location record, hand-over) against making the reading and handing an empty block to
//            the library's queue, with no home stored and with one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "events/SdkEventRecorder.h"
#include "foundation/Extensions.h"
#include "kelto/PersonalizedPlace.h"
#include "places/PersonalizedPlacesRepository.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "foundation/OperationDispatcher.h"
#include "platform/WorkTracker.h"
#include "kelto/testing/SimWorld.h"
#include "sensing/LocationChangedArgs.h"
#include "sensing/LocationManager.h"
#include "sensing/LocationReading.h"

#include "BenchWorld.h"

using namespace kelto;
using Clock = std::chrono::steady_clock;

namespace {

using bench::world;

class CountingCallback : public ILocationCallback {
 public:
  explicit CountingCallback(std::atomic<long>& counter) : counter_(counter) {}
  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) override {
    benchmark::DoNotOptimize(args.get());
    counter_.fetch_add(1, std::memory_order_release);
  }

 private:
  std::atomic<long>& counter_;
};

PlatformPosition samplePosition(double latitude) {
  PlatformPosition p;
  p.coordinate = {latitude, 2.3522219};
  p.timestamp = 1433152800.0;
  p.horizontalAccuracy = 5.0;
  p.verticalAccuracy = 10.0;
  return p;
}

double median(std::vector<double>& v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

void BM_LocationFanOut(benchmark::State& state) {
  world();
  const long clients = state.range(0);
  auto manager = std::make_shared<LocationManager>(world().location().makeLocationManager());
  auto empty = std::make_shared<LocationManager>(world().location().makeLocationManager());
  std::atomic<long> delivered{0};
  std::vector<std::shared_ptr<ILocationCallback>> callbacks;
  for (long k = 0; k < clients; ++k) {
    callbacks.push_back(std::make_shared<CountingCallback>(delivered));
    manager->sendLocationUpdatesTo(callbacks.back());
  }
  // The manager without clients tells when its hop is done by a last listener.
  std::atomic<long> hops{0};
  empty->sendLocationUpdatesTo(std::make_shared<CountingCallback>(hops));
  platform::SerialQueue bare("bench:bare");
  const auto args = std::make_shared<LocationChangedArgs>(toLocationReading(samplePosition(48.0), false));

  std::vector<double> direct, fanOut, hop, bareHop;
  for (auto _ : state) {
    const auto b0 = Clock::now();
    for (const auto& callback : callbacks) callback->onLocationChanged(args);
    direct.push_back(nanos(Clock::now() - b0));

    const long target = delivered.load(std::memory_order_acquire) + clients;
    const auto m0 = Clock::now();
    manager->onLocationChanged(args);
    while (delivered.load(std::memory_order_acquire) < target) {
    }
    fanOut.push_back(nanos(Clock::now() - m0));

    const long hopTarget = hops.load(std::memory_order_acquire) + 1;
    const auto h0 = Clock::now();
    empty->onLocationChanged(args);
    while (hops.load(std::memory_order_acquire) < hopTarget) {
    }
    hop.push_back(nanos(Clock::now() - h0));

    std::atomic<bool> ran{false};
    const auto q0 = Clock::now();
    bare.async([&ran] { ran.store(true, std::memory_order_release); });
    while (!ran.load(std::memory_order_acquire)) {
    }
    bareHop.push_back(nanos(Clock::now() - q0));
  }
  const double directMedian = median(direct), fanOutMedian = median(fanOut), hopMedian = median(hop);
  const double bareMedian = median(bareHop);
  // The listener that marks the empty manager's hop costs what one direct call costs.
  const double oneCall = directMedian / static_cast<double>(clients);
  const double perClient = (fanOutMedian - (hopMedian - oneCall)) / static_cast<double>(clients);
  state.counters["per_client_ratio"] = perClient / oneCall;
  state.counters["per_client_ns"] = perClient;
  state.counters["direct_call_ns"] = oneCall;
  state.counters["hop_median_ns"] = hopMedian;
  state.counters["hop_ratio_vs_bare_queue"] = hopMedian / bareMedian;
  world().runUntilIdle();
}
BENCHMARK(BM_LocationFanOut)->Arg(100)->Arg(1000)->UseRealTime();

void BM_LocationRecord(benchmark::State& state) {
  world();
  const bool withHome = state.range(0) == 1;
  if (withHome) {
    UserDefaultsExtensions::setAndEncodeObject(PersonalizedPlace(48.85, 2.35, 50.0, PersonalizedPlaceType::Home),
                                               PersonalizedPlacesRepository::HomeKey);
  } else {
    platform::UserDefaults::standard().remove(PersonalizedPlacesRepository::HomeKey);
  }
  auto platformManager = world().location().makeLocationManager();
  auto manager = std::make_shared<LocationManager>(platformManager);
  const std::vector<PlatformPosition> batch = {samplePosition(48.8566134)};

  Clock::duration measured{};
  Clock::duration baseline{};
  long sinceDrain = 0;
  for (auto _ : state) {
    const auto b0 = Clock::now();
    auto reading = toLocationReading(batch[0], false);
    DefaultOperationDispatcher::dispatch([reading] { benchmark::DoNotOptimize(reading.get()); });
    const auto b1 = Clock::now();
    baseline += b1 - b0;

    const auto m0 = Clock::now();
    manager->didUpdateLocations(*platformManager, batch);
    const auto m1 = Clock::now();
    measured += m1 - m0;

    if (++sinceDrain == 2000) {  // keep the recorder's backlog bounded, outside the timed parts
      state.PauseTiming();
      world().runUntilIdle();
      sinceDrain = 0;
      state.ResumeTiming();
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["record_ns"] = std::chrono::duration<double, std::nano>(measured).count() / n;
  state.counters["handoff_ns"] = std::chrono::duration<double, std::nano>(baseline).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(measured).count() /
                            std::chrono::duration<double>(baseline).count();
  world().runUntilIdle();
}
BENCHMARK(BM_LocationRecord)->ArgName("home")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
