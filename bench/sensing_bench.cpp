// Location fan-out and the per-reading cost of the Location record.
//
// Each figure is reported as a ratio against a baseline timed in the same iterations:
//   fan-out: handing one reading to N clients through the location manager (the hop onto the
//            library's queue included, until the last client has it) against calling the same N
//            no-op callbacks directly;
//   record:  one platform reading handled on the delegate thread (reading, rounding decision,
//            Location record, hand-over) against making the reading and handing an empty block to
//            the library's queue.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "events/SdkEventRecorder.h"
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

void BM_LocationFanOut(benchmark::State& state) {
  world();
  const long clients = state.range(0);
  auto platformManager = world().location().makeLocationManager();
  auto manager = std::make_shared<LocationManager>(platformManager);
  std::atomic<long> delivered{0};
  std::vector<std::shared_ptr<ILocationCallback>> callbacks;
  for (long k = 0; k < clients; ++k) {
    callbacks.push_back(std::make_shared<CountingCallback>(delivered));
    manager->sendLocationUpdatesTo(callbacks.back());
  }
  const auto args = std::make_shared<LocationChangedArgs>(toLocationReading(samplePosition(48.0), false));

  Clock::duration measured{};
  Clock::duration baseline{};
  for (auto _ : state) {
    const auto b0 = Clock::now();
    for (const auto& callback : callbacks) callback->onLocationChanged(args);
    const auto b1 = Clock::now();
    baseline += b1 - b0;

    const long target = delivered.load(std::memory_order_acquire) + clients;
    const auto m0 = Clock::now();
    manager->onLocationChanged(args);
    while (delivered.load(std::memory_order_acquire) < target) {
    }
    const auto m1 = Clock::now();
    measured += m1 - m0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["manager_ns"] = std::chrono::duration<double, std::nano>(measured).count() / n;
  state.counters["direct_ns"] = std::chrono::duration<double, std::nano>(baseline).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(measured).count() /
                            std::chrono::duration<double>(baseline).count();
  world().runUntilIdle();
}
BENCHMARK(BM_LocationFanOut)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();

void BM_LocationRecord(benchmark::State& state) {
  world();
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
BENCHMARK(BM_LocationRecord)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
