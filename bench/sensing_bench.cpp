// Location fan-out and the per-reading cost of the Location record.
//
// Each figure is reported as a ratio against a baseline timed in the same iterations:
//   fan-out: per_client_ratio is what each of N no-op clients costs in a delivery through the
//            location manager against one direct call of the same clients through the same
//            interface. Both are timed between two stamping entries around the clients, once with
//            the N clients and once with none, so that per client = (median with N - median with
//            none) / N on each side; the delivery's stamps are read on the library's queue, which
//            keeps the wake-up of its thread, a fixed cost that jitters by microseconds, out of a
//            per-client figure of a few nanoseconds. per_client_end_to_end_ratio is the same
//            difference from handing the reading over until the last stamp, jitter included.
//            hop_median_ns is the fixed cost of the hop onto the library's queue (the median
//            delivery to the stamps alone), also as a ratio against handing an empty block to a
//            bare serial queue and seeing it run;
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

// A client that does nothing with the reading: the direct call the fan-out is measured against.
class NoOpCallback final : public ILocationCallback {
 public:
  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) override {
    benchmark::DoNotOptimize(args.get());
  }
};

// The first entry of a list: reads the clock. A plain store, so the calling thread never waits for
// the line to come back from the thread that reads it afterwards.
class StartStamp final : public ILocationCallback {
 public:
  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>&) override {
    at_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  Clock::rep at() const { return at_.load(std::memory_order_relaxed); }

 private:
  alignas(64) std::atomic<Clock::rep> at_{0};
};

// The last entry of a list: reads the clock, then tells the waiting thread the list is done.
class EndStamp final : public ILocationCallback {
 public:
  void onLocationChanged(const std::shared_ptr<LocationChangedArgs>&) override {
    at_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    calls_.store(calls_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  long calls() const { return calls_.load(std::memory_order_acquire); }
  Clock::rep at() const { return at_.load(std::memory_order_relaxed); }

 private:
  alignas(64) std::atomic<Clock::rep> at_{0};
  std::atomic<long> calls_{0};
};

using CallbackList = std::vector<std::shared_ptr<ILocationCallback>>;

// The direct baseline: the same list walked on the calling thread, through the same interface.
[[gnu::noinline]] void callEach(const CallbackList& list, const std::shared_ptr<LocationChangedArgs>& args) {
  for (const auto& callback : list) callback->onLocationChanged(args);
}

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
  CallbackList noOps;
  for (long k = 0; k < clients; ++k) noOps.push_back(std::make_shared<NoOpCallback>());

  // The same stamps around the same clients, once through each manager and once called directly;
  // the manager without clients and the direct list without clients give each fixed part.
  struct Path {
    std::shared_ptr<StartStamp> start = std::make_shared<StartStamp>();
    std::shared_ptr<EndStamp> end = std::make_shared<EndStamp>();
    CallbackList list;
    std::shared_ptr<LocationManager> manager = std::make_shared<LocationManager>(world().location().makeLocationManager());
    std::vector<double> span, endToEnd;

    explicit Path(const CallbackList& middle) {
      list.push_back(start);
      list.insert(list.end(), middle.begin(), middle.end());
      list.push_back(end);
      for (const auto& callback : list) manager->sendLocationUpdatesTo(callback);
    }
    double stampedSpan() const { return static_cast<double>(end->at() - start->at()); }
  };
  Path full(noOps), empty(CallbackList{});
  Path directFull(noOps), directEmpty(CallbackList{});
  platform::SerialQueue bare("bench:bare");
  const auto args = std::make_shared<LocationChangedArgs>(toLocationReading(samplePosition(48.0), false));

  const auto deliverAndWait = [&args](Path& path) {
    const long target = path.end->calls() + 1;
    const auto posted = Clock::now().time_since_epoch().count();
    path.manager->onLocationChanged(args);
    while (path.end->calls() < target) {
    }
    path.span.push_back(path.stampedSpan());
    path.endToEnd.push_back(static_cast<double>(path.end->at() - posted));
  };
  const auto callDirectly = [&args](Path& path) {
    callEach(path.list, args);
    path.span.push_back(path.stampedSpan());
  };

  std::vector<double> bareHop;
  for (auto _ : state) {
    callDirectly(directFull);
    callDirectly(directEmpty);
    deliverAndWait(full);
    deliverAndWait(empty);

    std::atomic<bool> ran{false};
    const auto q0 = Clock::now();
    bare.async([&ran] { ran.store(true, std::memory_order_release); });
    while (!ran.load(std::memory_order_acquire)) {
    }
    bareHop.push_back(nanos(Clock::now() - q0));
  }
  const double n = static_cast<double>(clients);
  const double oneCall = (median(directFull.span) - median(directEmpty.span)) / n;
  const double perClient = (median(full.span) - median(empty.span)) / n;
  const double perClientEndToEnd = (median(full.endToEnd) - median(empty.endToEnd)) / n;
  const double hopMedian = median(empty.endToEnd);
  state.counters["per_client_ratio"] = perClient / oneCall;
  state.counters["per_client_ns"] = perClient;
  state.counters["direct_call_ns"] = oneCall;
  state.counters["per_client_end_to_end_ratio"] = perClientEndToEnd / oneCall;
  state.counters["hop_median_ns"] = hopMedian;
  state.counters["hop_ratio_vs_bare_queue"] = hopMedian / median(bareHop);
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
